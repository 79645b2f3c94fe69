#include "backup/backup_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Closes a descriptor and, unless released, removes the temporary file it belongs to.
class TemporaryFile {
public:
    // A hidden file beside `target` (same folder, so a rename replaces atomically).
    explicit TemporaryFile(const QString& target) {
        const QFileInfo info(target);
        m_path = encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                         QStringLiteral(".XXXXXX"));
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (m_fd < 0)
            m_errno = errno;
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

    int fd() const { return m_fd; }
    int openError() const { return m_errno; }
    const QByteArray& path() const { return m_path; }

    // Every byte of `data`, retrying short writes; the errno of the failure or 0.
    int write(const char* data, qint64 size) {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(size));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            data += n;
            size -= n;
        }
        return 0;
    }
    // Flushes to disk and closes; the errno of the failure or 0.
    int finish(mode_t mode) {
        if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0)
            return errno;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return errno;
        return 0;
    }
    void release() { m_released = true; }

private:
    QByteArray m_path;
    int m_fd = -1;
    int m_errno = 0;
    bool m_released = false;
    bool m_created = false;
};

int renameNoReplaceRaw(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link is also never made over an existing name.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

mode_t modeFor(const QString& target, mode_t newFileMode) {
    struct stat st {};
    if (::stat(encoded(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return newFileMode;
}

std::optional<MurmelotError> failure(int code, bool english) {
    return BackupFileSystem::error(code, english);
}

// Finishes `temp` with `mode` and renames it over `target`; on success the file is
// `target`'s and no longer removed with `temp`.
std::optional<MurmelotError> putInPlace(TemporaryFile& temp, mode_t mode, const QString& target,
                                        bool english) {
    if (const int code = temp.finish(mode))
        return failure(code, english);
    if (::rename(temp.path().constData(), encoded(target).constData()) != 0)
        return failure(errno, english);
    temp.release();
    return std::nullopt;
}

}  // namespace

MurmelotError BackupFileSystem::error(int code, bool english) {
    struct Text {
        int code;
        const char* english;
        const char* chinese;
    };
    static constexpr Text kTexts[] = {
        {ENOENT, "file or folder not found", "文件或文件夹不存在"},
        {EEXIST, "A backup with this name already exists", "已存在同名备份"},
        {ENOTDIR, "a part of the path is not a folder", "路径中有一项不是文件夹"},
        {EISDIR, "the target is a folder", "目标是文件夹"},
        {EACCES, "permission denied", "没有权限"},
        {EPERM, "permission denied", "没有权限"},
        {ENOSPC, "disk full", "磁盘空间不足"},
        {EDQUOT, "disk full", "磁盘空间不足"},
        {EROFS, "read-only file system", "文件系统为只读"},
        {EFBIG, "file too large", "文件过大"},
        {ENAMETOOLONG, "name too long", "名称过长"},
        {EINVAL, "invalid name", "名称无效"},
        {EIO, "input/output error", "读写错误"},
        {EMFILE, "too many open files", "打开的文件过多"},
        {ENFILE, "too many open files", "打开的文件过多"},
    };
    for (const Text& text : kTexts) {
        if (text.code == code)
            return MurmelotError(QString::fromLatin1(kDomain), code,
                                 QString::fromUtf8(english ? text.english : text.chinese));
    }
    const QString description =
        (english ? QStringLiteral("file system error %1") : QStringLiteral("文件系统错误 %1"))
            .arg(code);
    return MurmelotError(QString::fromLatin1(kDomain), code, description);
}

MurmelotError BackupFileSystem::notRegularFileError(bool english) {
    return MurmelotError(
        QString::fromLatin1(kDomain), EINVAL,
        english ? QStringLiteral("not a regular file") : QStringLiteral("不是普通文件"));
}

std::optional<MurmelotError> BackupFileSystem::makeFolder(const QString& path, bool english) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString prefix;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QByteArray name = encoded(prefix);
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return failure(errno, english);
        struct stat st {};
        if (::stat(name.constData(), &st) != 0)
            return failure(errno, english);
        if (!S_ISDIR(st.st_mode))
            return failure(ENOTDIR, english);
    }
    return std::nullopt;
}

std::optional<QString> BackupFileSystem::writeNewFile(const QString& folder,
                                                      const std::function<QString(int)>& nameFor,
                                                      const QByteArray& bytes, bool english,
                                                      MurmelotError* error) {
    auto fail = [&](int code) -> std::optional<QString> {
        if (error)
            *error = BackupFileSystem::error(code, english);
        return std::nullopt;
    };
    TemporaryFile temp(folder + QLatin1Char('/') + nameFor(0));
    if (temp.fd() < 0)
        return fail(temp.openError());
    if (const int code = temp.write(bytes.constData(), bytes.size()))
        return fail(code);
    if (const int code = temp.finish(0600))
        return fail(code);
    // Names are tried in order; the bound keeps a folder full of equal names from looping.
    constexpr int kMaxAttempts = 1000;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const QString target = folder + QLatin1Char('/') + nameFor(attempt);
        const int code = renameNoReplaceRaw(temp.path(), encoded(target));
        if (code == 0) {
            temp.release();
            return target;
        }
        if (code != EEXIST)
            return fail(code);
    }
    return fail(EEXIST);
}

std::optional<MurmelotError> BackupFileSystem::writeReplacing(const QString& target,
                                                              const QByteArray& bytes,
                                                              mode_t newFileMode, bool english) {
    const mode_t mode = modeFor(target, newFileMode);
    TemporaryFile temp(target);
    if (temp.fd() < 0)
        return failure(temp.openError(), english);
    if (const int code = temp.write(bytes.constData(), bytes.size()))
        return failure(code, english);
    return putInPlace(temp, mode, target, english);
}

std::optional<MurmelotError> BackupFileSystem::copyReplacing(const QString& source,
                                                             const QString& target,
                                                             mode_t newFileMode, bool english) {
    const int in =
        ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0)
        return failure(errno, english);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return failure(errno, english);
    if (S_ISDIR(st.st_mode))
        return failure(EISDIR, english);
    if (!S_ISREG(st.st_mode))
        return notRegularFileError(english);

    const mode_t mode = modeFor(target, newFileMode);
    TemporaryFile temp(target);
    if (temp.fd() < 0)
        return failure(temp.openError(), english);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(errno, english);
        }
        if (n == 0)
            break;
        if (const int code = temp.write(buffer, n))
            return failure(code, english);
    }
    return putInPlace(temp, mode, target, english);
}

std::optional<MurmelotError> BackupFileSystem::renameNoReplace(const QString& from,
                                                               const QString& to, bool english) {
    if (const int code = renameNoReplaceRaw(encoded(from), encoded(to)))
        return failure(code, english);
    return std::nullopt;
}

std::optional<MurmelotError> BackupFileSystem::remove(const QString& path, bool english) {
    if (::unlink(encoded(path).constData()) != 0)
        return failure(errno, english);
    return std::nullopt;
}

std::optional<QByteArray> BackupFileSystem::readBounded(const QString& path, qint64 maxSize,
                                                        bool english, MurmelotError* error) {
    auto fail = [&](int code) -> std::optional<QByteArray> {
        if (error)
            *error = BackupFileSystem::error(code, english);
        return std::nullopt;
    };
    // Non-blocking: a FIFO without a writer (or a device) must not hold the caller in
    // open(); what it is gets checked right after, on the open descriptor.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = notRegularFileError(english);
        return std::nullopt;
    }
    if (st.st_size > maxSize)
        return fail(EFBIG);
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qint64 done = 0;
    // The file may grow while it is read: never past the size checked above.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(qsizetype(done));
    char extra;
    if (::read(fd, &extra, 1) > 0)
        return fail(EFBIG);
    return bytes;
}

bool BackupFileSystem::exists(const QString& path) {
    struct stat st {};
    return ::stat(encoded(path).constData(), &st) == 0;
}

bool BackupFileSystem::isSameFile(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    if (::stat(encoded(a).constData(), &sa) != 0 || ::stat(encoded(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
