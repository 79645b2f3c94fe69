#pragma once

#include <QFile>
#include <QString>
#include <memory>

// A file made by PrivateTempDir::createExclusive: its path and the open file (QFile
// forgets the name of a file opened from a descriptor, so the path travels beside it).
struct PrivateTempFile {
    QString path;
    std::unique_ptr<QFile> file;
    explicit operator bool() const { return file != nullptr; }
};

// The run's private folder for temporary audio and other scratch files, made inside the
// system temporary directory (TMPDIR) with mode 0700.
//
// The folder holds recorded speech, so it must not outlive its run. Its name carries the
// owner's process id and start time ("murmelot-<pid>-<start>-XXXXXX"). Making the folder
// first sweeps this user's folders whose owner process is gone (ended, crashed or killed),
// so the application calls path() once at start. A folder that could not be made is tried
// again on the next use. removeNow() removes the folder on an orderly quit (the shell's
// SIGTERM/SIGINT handling); a normal exit removes it as well.
//
// Thread rules: every function may be called from any thread (not from a signal handler).
class PrivateTempDir {
public:
    // The folder's path, made on first use; empty when it could not be made (the reason is
    // on the console; the next call tries again).
    static QString path();

    // Creates `fileName` (a plain name, no folders) in the folder exclusively: it must not
    // exist yet, links are not followed, mode 0600. Returns the file open for writing, or
    // an empty result with `error` set.
    static PrivateTempFile createExclusive(const QString& fileName, QString* error = nullptr);

    // Full path of `fileName` in the folder (no file is made).
    static QString filePath(const QString& fileName);

    // Removes the folder with everything in it. A later use makes a new folder.
    static void removeNow();
};
