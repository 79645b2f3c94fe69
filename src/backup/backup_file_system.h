#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "platform/murmelot_error.h"

// The file operations of backups and exports, made so that no failure leaves a damaged or
// half-written file and no operation replaces a file it was not asked to replace.
// Failures are MurmelotErrors of the domain kDomain with the errno value as code and a
// short description in the interface language (never a path: the operator sees it after
// a prefix in an alert).
//
// Thread rules: none of its own; the callers run on the main thread.
class BackupFileSystem {
public:
    static constexpr const char* kDomain = "POSIX";

    static MurmelotError error(int code, bool english);
    // A FIFO, device or socket where a file's content is read (code EINVAL).
    static MurmelotError notRegularFileError(bool english);

    // Makes `path` and every missing folder above it (mode 0700 for the ones it makes);
    // a component that exists but is not a folder fails with ENOTDIR.
    static std::optional<MurmelotError> makeFolder(const QString& path, bool english);

    // Writes `bytes` to a hidden temporary file in `folder`, then moves it to the first
    // name nameFor(0), nameFor(1), … that is free, without ever replacing a file. The new
    // file has mode 0600. Returns its path.
    static std::optional<QString> writeNewFile(const QString& folder,
                                               const std::function<QString(int)>& nameFor,
                                               const QByteArray& bytes, bool english,
                                               MurmelotError* error);

    // Writes `bytes` to a temporary file beside `target` and renames it over `target`:
    // either the whole new content is there afterwards or the old file is untouched. A new
    // file gets `newFileMode`; a replaced one keeps its mode.
    static std::optional<MurmelotError> writeReplacing(const QString& target,
                                                       const QByteArray& bytes, mode_t newFileMode,
                                                       bool english);

    // The same for a copy of the regular file `source` (read in chunks, any size).
    static std::optional<MurmelotError> copyReplacing(const QString& source, const QString& target,
                                                      mode_t newFileMode, bool english);

    // Moves `from` to `to`; fails with EEXIST when `to` exists.
    static std::optional<MurmelotError> renameNoReplace(const QString& from, const QString& to,
                                                        bool english);

    static std::optional<MurmelotError> remove(const QString& path, bool english);

    // The whole content of a regular file of at most `maxSize` bytes; a larger file fails
    // with EFBIG before anything is read. Never blocks in open(): anything but a regular
    // file (a FIFO, a device) fails at once with notRegularFileError().
    static std::optional<QByteArray> readBounded(const QString& path, qint64 maxSize, bool english,
                                                 MurmelotError* error);

    // Whether something exists at `path` (a dangling link counts as missing).
    static bool exists(const QString& path);
    // Whether both paths name the same existing file.
    static bool isSameFile(const QString& a, const QString& b);
};
