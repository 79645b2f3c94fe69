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

// The run's private folder for temporary audio and other scratch files: made once per
// run inside the system temporary directory (TMPDIR) with mode 0700, removed at exit.
//
// Thread rules: every function may be called from any thread.
class PrivateTempDir {
public:
    // The folder's path; empty when it could not be made (the reason is on the console).
    static QString path();

    // Creates `fileName` (a plain name, no folders) in the folder exclusively: it must not
    // exist yet, links are not followed, mode 0600. Returns the file open for writing, or
    // an empty result with `error` set.
    static PrivateTempFile createExclusive(const QString& fileName, QString* error = nullptr);

    // Full path of `fileName` in the folder (no file is made).
    static QString filePath(const QString& fileName);
};
