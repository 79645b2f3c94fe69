#pragma once

#include <sys/types.h>

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Writes files so that a file the user keeps is either replaced by its whole new content,
// on disk, or left as it was: never cut short by a full disk, a size limit or an I/O error,
// and never reported written when it is not. Every write goes to a hidden temporary file
// beside its target (".<name>.XXXXXX", made exclusively, mode 0600 until finished), which
// is renamed into place only after it is complete, fsync'd and closed.
//
// Once the rename is done the folder is fsync'd too, best effort: the file already stands at
// its name then, so a failure there can no longer be undone and is not reported.
//
// Results are 0 or an errno value; the callers turn them into their own errors.
//
// Thread rules: none of its own; every function may be called from any thread and blocks on
// the disk.
class DurableFile {
public:
    // Writes `pieces`, one after another, into a new hidden temporary file beside `target`
    // (same folder) and renames it over `target` only once every byte is on disk: every piece
    // written whole (short writes and EINTR retried, each write's result checked), the mode
    // set, fsync'd, closed (checked); then renamed, then the folder fsync'd. On any failure
    // the temporary file is removed and `target` is untouched, byte for byte. A new file gets
    // `newFileMode`; a file replaced keeps its own mode. `target` itself is replaced (a
    // symbolic link standing at `target` is replaced, not followed). 0 or the errno.
    // A file that must stay private whatever mode it was given (one holding secrets) passes
    // Mode::always: it gets `newFileMode` even when it replaces a file of another mode.
    enum class Mode { keptWhenReplaced, always };
    static int writeReplacing(const QString& target, const QList<QByteArrayView>& pieces,
                              mode_t newFileMode, Mode mode = Mode::keptWhenReplaced);

    // Gives the next part of a streamed content: sets `*chunk` to the bytes (they must stay
    // valid until the next call) or to an empty view at the end. 0 or the errno of a failure
    // to produce them, which ends the write.
    using ChunkSource = std::function<int(QByteArrayView* chunk)>;
    // writeReplacing for content produced in parts, of any size.
    static int writeReplacingStreamed(const QString& target, const ChunkSource& nextChunk,
                                      mode_t newFileMode);

    // The same, but the file is moved to the first name nameFor(0), nameFor(1), ... that is
    // free, never replacing or following anything that stands at a name (a dangling link
    // included): renameat2 with RENAME_NOREPLACE, link()+unlink() where the file system lacks
    // the flag; at most kMaxNameAttempts names. The path on success; nullopt with the errno in
    // `*error` (EEXIST when every name was taken).
    // The names are file names inside `folder`; the temporary file is named after nameFor(0).
    static constexpr int kMaxNameAttempts = 1000;
    static std::optional<QString> writeNew(const QString& folder,
                                           const std::function<QString(int)>& nameFor,
                                           const QList<QByteArrayView>& pieces, mode_t mode,
                                           int* error);

    // Moves `from` to `to` only when nothing stands at `to` (a dangling link counts): 0, EEXIST,
    // or another errno. Never copies.
    static int renameNoReplace(const QString& from, const QString& to);

    // Moves `from` to the first name nameFor(0), nameFor(1), ... that is free (as writeNew
    // names them). The path, or nullopt with the errno in `*error`.
    // Here the names are whole paths (there is no folder to put them in).
    static std::optional<QString> moveToFreeName(const QString& from,
                                                 const std::function<QString(int)>& nameFor,
                                                 int* error);
};
