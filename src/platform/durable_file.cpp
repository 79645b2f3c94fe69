#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// Makes a rename's new entry durable. Best effort: the rename has happened and stays.
void syncFolder(const QString& folder) {
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The temporary file a write goes to. Unless released, it is closed and removed when this
// object ends, so every early return leaves nothing behind.
class TemporaryFile {
public:
    // A hidden file beside `target` (same folder, so the rename replaces atomically); made
    // exclusively, so nothing standing at its name is followed.
    explicit TemporaryFile(const QString& target) {
        const QFileInfo info(target);
        m_path = encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                         QStringLiteral(".XXXXXX"));
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (m_fd < 0)
            m_error = errno;
        m_created = m_fd >= 0;
    }
    ~TemporaryFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_created && !m_released)
            ::unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The errno of a failure to make the file, or 0.
    int openError() const { return m_error; }
    const QByteArray& path() const { return m_path; }

    // Every byte of `bytes`; the errno of the failure or 0.
    int write(QByteArrayView bytes) {
        const char* data = bytes.data();
        qsizetype size = bytes.size();
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(size));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            // A regular file never takes nothing for a non-empty write; do not spin on it.
            if (n == 0)
                return EIO;
            data += n;
            size -= n;
        }
        return 0;
    }

    // Sets the mode, flushes to disk and closes; the errno of the failure or 0.
    int finish(mode_t mode) {
        if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0)
            return errno;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return errno;
        return 0;
    }

    // The file now belongs to the name it was renamed to.
    void release() { m_released = true; }

private:
    QByteArray m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_created = false;
    bool m_released = false;
};

int renameNoReplaceRaw(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without the flag: a hard link is never made over an existing name either
    // (nor through a link standing there).
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

// The mode a replaced file keeps; only a regular file standing at `target` itself counts
// (a link there is replaced, so its target's mode is not taken).
mode_t modeFor(const QString& target, mode_t newFileMode) {
    struct stat st {};
    if (::lstat(encoded(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return newFileMode;
}

int writeAll(TemporaryFile& temp, const QList<QByteArrayView>& pieces) {
    for (QByteArrayView piece : pieces) {
        if (const int code = temp.write(piece))
            return code;
    }
    return 0;
}

int writeStreamed(TemporaryFile& temp, const DurableFile::ChunkSource& nextChunk) {
    for (;;) {
        QByteArrayView chunk;
        if (const int code = nextChunk(&chunk))
            return code;
        if (chunk.isEmpty())
            return 0;
        if (const int code = temp.write(chunk))
            return code;
    }
}

int replaceWith(const QString& target, mode_t newFileMode, bool always,
                const std::function<int(TemporaryFile&)>& fill) {
    const mode_t mode = always ? newFileMode : modeFor(target, newFileMode);
    TemporaryFile temp(target);
    if (const int code = temp.openError())
        return code;
    if (const int code = fill(temp))
        return code;
    if (const int code = temp.finish(mode))
        return code;
    if (::rename(temp.path().constData(), encoded(target).constData()) != 0)
        return errno;
    temp.release();
    syncFolder(folderOf(target));
    return 0;
}

// Moves `from` to the first free name; `pathFor` gives the whole path of each name.
std::optional<QString> moveToFree(const QByteArray& from,
                                  const std::function<QString(int)>& pathFor, int* error) {
    for (int attempt = 0; attempt < DurableFile::kMaxNameAttempts; ++attempt) {
        const QString target = pathFor(attempt);
        const int code = renameNoReplaceRaw(from, encoded(target));
        if (code == 0)
            return target;
        if (code != EEXIST) {
            if (error)
                *error = code;
            return std::nullopt;
        }
    }
    if (error)
        *error = EEXIST;
    return std::nullopt;
}

}  // namespace

int DurableFile::writeReplacing(const QString& target, const QList<QByteArrayView>& pieces,
                                mode_t newFileMode, Mode mode) {
    return replaceWith(target, newFileMode, mode == Mode::always,
                       [&](TemporaryFile& temp) { return writeAll(temp, pieces); });
}

int DurableFile::writeReplacingStreamed(const QString& target, const ChunkSource& nextChunk,
                                        mode_t newFileMode) {
    return replaceWith(target, newFileMode, false,
                       [&](TemporaryFile& temp) { return writeStreamed(temp, nextChunk); });
}

std::optional<QString> DurableFile::writeNew(const QString& folder,
                                             const std::function<QString(int)>& nameFor,
                                             const QList<QByteArrayView>& pieces, mode_t mode,
                                             int* error) {
    auto fail = [&](int code) -> std::optional<QString> {
        if (error)
            *error = code;
        return std::nullopt;
    };
    const auto pathFor = [&](int attempt) { return folder + QLatin1Char('/') + nameFor(attempt); };
    TemporaryFile temp(pathFor(0));
    if (const int code = temp.openError())
        return fail(code);
    if (const int code = writeAll(temp, pieces))
        return fail(code);
    if (const int code = temp.finish(mode))
        return fail(code);
    const std::optional<QString> path = moveToFree(temp.path(), pathFor, error);
    if (!path)
        return std::nullopt;
    temp.release();
    syncFolder(folder);
    return path;
}

int DurableFile::renameNoReplace(const QString& from, const QString& to) {
    if (const int code = renameNoReplaceRaw(encoded(from), encoded(to)))
        return code;
    syncFolder(folderOf(to));
    if (folderOf(from) != folderOf(to))
        syncFolder(folderOf(from));
    return 0;
}

std::optional<QString> DurableFile::moveToFreeName(const QString& from,
                                                   const std::function<QString(int)>& nameFor,
                                                   int* error) {
    const std::optional<QString> path = moveToFree(encoded(from), nameFor, error);
    if (!path)
        return std::nullopt;
    syncFolder(folderOf(*path));
    if (folderOf(from) != folderOf(*path))
        syncFolder(folderOf(from));
    return path;
}
