#include "platform/private_temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/console.h"

namespace {

constexpr auto kFolderPrefix = "murmelot-";

// The start time of process `pid` in clock ticks after boot (field 22 of /proc/<pid>/stat),
// or 0 when it cannot be read. Together with the pid it names one process for good: a pid
// that is used again later belongs to a process with another start time.
qulonglong processStartTime(pid_t pid) {
    const QByteArray statPath = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(statPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return 0;
    const QByteArray line(buffer, got);
    // The command name (field 2) may hold spaces and parentheses: count after the last ')'.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype kStartTimeAfterName = 19;  // fields 3 … 22
    if (fields.size() <= kStartTimeAfterName)
        return 0;
    bool ok = false;
    const qulonglong start = fields[kStartTimeAfterName].toULongLong(&ok);
    return ok ? start : 0;
}

// Conservative: only a process that is surely gone, or surely another one, is not alive.
// A start time of 0 (unknown when the folder was made) leaves the pid alone to decide.
bool ownerIsAlive(pid_t pid, qulonglong startTime) {
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const qulonglong now = processStartTime(pid);
    return now == 0 || startTime == 0 || now == startTime;
}

// Removes this user's folders in `tempDir` whose owner process no longer runs. Only real
// folders (no links) with our exact name pattern and our user id are touched.
void sweepStaleFolders(const QString& tempDir) {
    static const QRegularExpression pattern(
        QStringLiteral("^murmelot-([1-9][0-9]{0,9})-([0-9]{1,20})-[A-Za-z0-9]{6}$"));
    const QStringList names =
        QDir(tempDir).entryList({QLatin1String(kFolderPrefix) + QLatin1Char('*')},
                                QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        bool pidOk = false, startOk = false;
        const qlonglong pid = match.captured(1).toLongLong(&pidOk);
        const qulonglong start = match.captured(2).toULongLong(&startOk);
        if (!pidOk || !startOk || pid <= 0 || pid > INT_MAX)
            continue;
        const QString full = tempDir + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(full).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (ownerIsAlive(static_cast<pid_t>(pid), start))
            continue;
        if (QDir(full).removeRecursively())
            Console::line(QStringLiteral("🧹 已删除遗留的临时目录 %1")
                              .arg(Console::outsideText(full)));
        else
            Console::line(
                QStringLiteral("❌ 无法删除遗留的临时目录 %1").arg(Console::outsideText(full)));
    }
}

QString makeFolder() {
    const QString tempDir = QDir::tempPath();
    sweepStaleFolders(tempDir);
    const pid_t self = ::getpid();
    QByteArray pattern =
        QFile::encodeName(tempDir + QLatin1Char('/') + QLatin1String(kFolderPrefix)) +
        QByteArray::number(self) + '-' + QByteArray::number(processStartTime(self)) + "-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    if (!made) {
        Console::line(QStringLiteral("❌ 无法创建临时目录: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    ::chmod(made, S_IRWXU);
    return QFile::decodeName(made);
}

// The run's folder. Destroyed at normal exit, which removes the folder as well.
struct TempFolder {
    std::mutex mutex;
    QString path;  // guarded by mutex; empty while there is no folder
    ~TempFolder() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

TempFolder& folder() {
    static TempFolder instance;
    return instance;
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

}  // namespace

QString PrivateTempDir::path() {
    TempFolder& f = folder();
    std::lock_guard lock(f.mutex);
    if (f.path.isEmpty())
        f.path = makeFolder();
    return f.path;
}

void PrivateTempDir::removeNow() {
    TempFolder& f = folder();
    std::lock_guard lock(f.mutex);
    if (f.path.isEmpty())
        return;
    if (!QDir(f.path).removeRecursively())
        Console::line(QStringLiteral("❌ 无法删除临时目录 %1").arg(f.path));
    f.path.clear();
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
