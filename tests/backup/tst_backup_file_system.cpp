/*
 * Checks how BackupFileSystem::error turns an errno value into a MurmelotError. Each row of the
 * table gives one code with its English and Chinese text, and the test asks for both. No file
 * operation takes place, so failures such as a full disk need no setup.
 */
#include <QTest>
#include <cerrno>

#include "backup/backup_file_system.h"

// The texts an operator reads for a failed file operation, in both interface languages.
class TestBackupFileSystem : public QObject {
    Q_OBJECT

private slots:
    void errorNamesTheFailureInTheInterfaceLanguage_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // The Chinese literals are plain UTF-8 bytes, so they are converted explicitly to match
        // the QString columns.
        const auto row = [](const char* name, int code, const char* english, const char* chinese) {
            QTest::newRow(name) << code << QString::fromUtf8(english) << QString::fromUtf8(chinese);
        };
        row("ENOENT", ENOENT, "file or folder not found", "文件或文件夹不存在");
        row("EEXIST", EEXIST, "A backup with this name already exists", "已存在同名备份");
        row("ENOTDIR", ENOTDIR, "a part of the path is not a folder", "路径中有一项不是文件夹");
        row("EISDIR", EISDIR, "the target is a folder", "目标是文件夹");
        row("EACCES", EACCES, "permission denied", "没有权限");
        // Shares its text with EACCES, as EDQUOT does with ENOSPC and ENFILE with EMFILE. The code
        // in the error still tells them apart.
        row("EPERM", EPERM, "permission denied", "没有权限");
        row("ENOSPC", ENOSPC, "disk full", "磁盘空间不足");
        row("EDQUOT", EDQUOT, "disk full", "磁盘空间不足");
        row("EROFS", EROFS, "read-only file system", "文件系统为只读");
        row("EFBIG", EFBIG, "file too large", "文件过大");
        row("ENAMETOOLONG", ENAMETOOLONG, "name too long", "名称过长");
        row("EINVAL", EINVAL, "invalid name", "名称无效");
        row("EIO", EIO, "input/output error", "读写错误");
        row("EMFILE", EMFILE, "too many open files", "打开的文件过多");
        row("ENFILE", ENFILE, "too many open files", "打开的文件过多");
        // Stands for any code without a text of its own, which is shown by number. The 18 is the
        // value of EXDEV on Linux.
        row("other code", EXDEV, "file system error 18", "文件系统错误 18");
    }
    void errorNamesTheFailureInTheInterfaceLanguage() {
        QFETCH(int, code);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        for (const bool inEnglish : {true, false}) {
            const MurmelotError error = BackupFileSystem::error(code, inEnglish);
            QCOMPARE(error.domain, QString::fromLatin1(BackupFileSystem::kDomain));
            QCOMPARE(error.code, code);
            QCOMPARE(error.description, inEnglish ? english : chinese);
        }
    }
};

QTEST_GUILESS_MAIN(TestBackupFileSystem)
#include "tst_backup_file_system.moc"
