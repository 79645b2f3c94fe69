#include "private_temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "console.h"

namespace {

// Owns the folder for the whole run and removes it when the process exits normally.
struct TempFolder {
    QString path;
    ~TempFolder() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

TempFolder& folder() {
    static TempFolder instance;
    static std::once_flag once;
    std::call_once(once, [] {
        QByteArray pattern =
            QFile::encodeName(QDir::tempPath() + QStringLiteral("/murmelot-XXXXXX"));
        if (char* made = ::mkdtemp(pattern.data())) {
            ::chmod(made, S_IRWXU);
            instance.path = QFile::decodeName(made);
        } else {
            Console::line(QStringLiteral("❌ 无法创建临时目录: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
    });
    return instance;
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

}  // namespace

QString PrivateTempDir::path() {
    return folder().path;
}

QString PrivateTempDir::filePath(const QString& fileName) {
    return path() + QLatin1Char('/') + fileName;
}

PrivateTempFile PrivateTempDir::createExclusive(const QString& fileName, QString* error) {
    auto fail = [error](const QString& why) -> PrivateTempFile {
        if (error)
            *error = why;
        return {};
    };
    if (!isPlainName(fileName))
        return fail(QStringLiteral("invalid file name"));
    const QString dir = path();
    if (dir.isEmpty())
        return fail(QStringLiteral("no temporary folder"));
    const QString full = dir + QLatin1Char('/') + fileName;
    const int fd = ::open(QFile::encodeName(full).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(full).constData());
        return fail(file->errorString());
    }
    return PrivateTempFile{full, std::move(file)};
}
