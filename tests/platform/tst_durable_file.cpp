#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <memory>

#include "file_size_limit.h"
#include "platform/durable_file.h"

namespace {

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QString linkTarget(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, n));
}

struct stat statOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Bytes that differ at every position, so a cut or shifted file never compares equal.
QByteArray patterned(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) & 0xff);
    return bytes;
}

// The content in three pieces of unequal size (the empty piece included).
QList<QByteArrayView> piecesOf(const QByteArray& bytes) {
    const qsizetype third = bytes.size() / 3;
    return {QByteArrayView(bytes).first(third), QByteArrayView(),
            QByteArrayView(bytes).sliced(third)};
}

// The content handed out in chunks of 7000 bytes.
DurableFile::ChunkSource chunksOf(const QByteArray& bytes) {
    auto offset = std::make_shared<qsizetype>(0);
    return [bytes, offset](QByteArrayView* chunk) {
        const qsizetype size = std::min<qsizetype>(7000, bytes.size() - *offset);
        *chunk = QByteArrayView(bytes).sliced(*offset, size);
        *offset += size;
        return 0;
    };
}

enum class Way { Replacing, Streamed, New };

const QString kName = QStringLiteral("note");

QString nameFor(int attempt) {
    return kName + QLatin1Char('-') + QString::number(attempt);
}

// Writes `bytes` the given way into `folder`, at `target` or at the first free nameFor();
// the errno, and the path written on success.
int writeWay(Way way, const QString& folder, const QString& target, const QByteArray& bytes,
             mode_t mode, QString* written) {
    switch (way) {
        case Way::Replacing:
            *written = target;
            return DurableFile::writeReplacing(target, piecesOf(bytes), mode);
        case Way::Streamed:
            *written = target;
            return DurableFile::writeReplacingStreamed(target, chunksOf(bytes), mode);
        case Way::New: {
            int error = 0;
            const std::optional<QString> path =
                DurableFile::writeNew(folder, nameFor, piecesOf(bytes), mode, &error);
            *written = path.value_or(QString());
            return path ? 0 : error;
        }
    }
    return -1;
}

}  // namespace

Q_DECLARE_METATYPE(Way)

// Files written whole or not at all, and names never taken from anything standing there.
class TestDurableFile : public QObject {
    Q_OBJECT

private slots:
    // A write cut by the file size limit, at its first byte, in its middle, or inside the last
    // 16 KiB that a buffered writer would keep until it closes: the error is reported, the file
    // that stood there is unchanged (or still absent) and no temporary file stays behind. The
    // same write without the limit leaves every byte, with the replaced file's own mode.
    void aCutWriteLeavesTheOldFileAndIsReported_data() {
        QTest::addColumn<Way>("way");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        const struct {
            const char* name;
            Way way;
        } ways[] = {
            {"replacing", Way::Replacing}, {"streamed", Way::Streamed}, {"new name", Way::New}};
        const struct {
            const char* name;
            qint64 size;
            qint64 limit;
        } cuts[] = {{"at the first byte", 100, 0},
                    {"in the middle", 100'000, 50'000},
                    {"in the last 16 KiB", 100'000, 100'000 - 1000}};
        for (const auto& way : ways) {
            for (const bool existing : {false, true}) {
                for (const auto& cut : cuts) {
                    QTest::addRow("%s, %s file, %s", way.name, existing ? "existing" : "new",
                                  cut.name)
                        << way.way << existing << cut.size << cut.limit;
                }
            }
        }
    }
    void aCutWriteLeavesTheOldFileAndIsReported() {
        QFETCH(Way, way);
        QFETCH(bool, existing);
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(nameFor(0));
        const QByteArray old = patterned(300, 'o');
        if (existing) {
            QVERIFY(writeFile(target, old));
            QVERIFY(QFile::setPermissions(target,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        const QStringList before = listing(dir.path());
        const QByteArray bytes = patterned(size, 'n');

        QString written;
        int code = 0;
        bool limited = false;
        {
            const FileSizeLimit fileSizeLimit{qint64(limit)};
            limited = fileSizeLimit.isSet();
            code = writeWay(way, dir.path(), target, bytes, 0600, &written);
        }
        QVERIFY(limited);
        QCOMPARE(code, EFBIG);
        QCOMPARE(listing(dir.path()), before);
        if (existing)
            QCOMPARE(contentOf(target), old);
        else
            QVERIFY(!QFile::exists(target));

        QCOMPARE(writeWay(way, dir.path(), target, bytes, 0600, &written), 0);
        QVERIFY(contentOf(written) == bytes);
        const bool replaced = existing && way != Way::New;
        QCOMPARE(statOf(written).st_mode & 07777, replaced ? mode_t(0640) : mode_t(0600));
        if (existing && way == Way::New) {
            QCOMPARE(written, dir.filePath(nameFor(1)));
            QCOMPARE(contentOf(target), old);
        }
        QCOMPARE(listing(dir.path()).size(), before.size() + (replaced ? 0 : 1));
    }

    // A failure to produce the streamed content ends the write with that failure.
    void aStreamThatFailsLeavesTheOldFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(kName);
        QVERIFY(writeFile(target, "old"));
        int calls = 0;
        const QByteArray part = patterned(5000, 'p');
        const int code = DurableFile::writeReplacingStreamed(
            target,
            [&](QByteArrayView* chunk) {
                *chunk = part;
                return ++calls < 3 ? 0 : EIO;
            },
            0600);
        QCOMPARE(code, EIO);
        QCOMPARE(contentOf(target), QByteArray("old"));
        QCOMPARE(listing(dir.path()), QStringList{kName});
    }

    // A link standing at the target is replaced by the file; what it points to is not
    // written, and the new file takes the new-file mode rather than the link target's.
    void aLinkAtTheTargetIsReplacedNotFollowed() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        const QString pointed = outside.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(pointed, "victim"));
        QVERIFY(QFile::setPermissions(
            pointed, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        const QString target = dir.filePath(kName);
        QVERIFY(QFile::link(pointed, target));

        QCOMPARE(DurableFile::writeReplacing(target, {QByteArrayView("new")}, 0600), 0);
        QVERIFY(S_ISREG(statOf(target).st_mode));
        QCOMPARE(statOf(target).st_mode & 07777, mode_t(0600));
        QCOMPARE(contentOf(target), QByteArray("new"));
        QCOMPARE(contentOf(pointed), QByteArray("victim"));
        QCOMPARE(listing(outside.path()), QStringList{QStringLiteral("victim")});
    }

    // A folder at the target is not replaced; the failure is reported and nothing is left.
    void aFolderAtTheTargetIsNotReplaced() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(kName));
        QCOMPARE(DurableFile::writeReplacing(dir.filePath(kName), {QByteArrayView("new")}, 0600),
                 EISDIR);
        QCOMPARE(listing(dir.path()), QStringList{kName});
        QVERIFY(S_ISDIR(statOf(dir.filePath(kName)).st_mode));
    }

    // What stands at the first names (a dangling link, a file, a folder) is neither
    // followed nor replaced: a new file or a moved one takes the next free name, and nothing
    // appears where the link points.
    void theFirstFreeNameIsTaken_data() {
        QTest::addColumn<bool>("move");
        QTest::newRow("written new") << false;
        QTest::newRow("moved") << true;
    }
    void theFirstFreeNameIsTaken() {
        QFETCH(bool, move);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        QVERIFY(placeObstacles(dir.path(), outside.path()));
        QVERIFY(writeFile(outside.filePath(QStringLiteral("other")), "other"));
        const QStringList outsideBefore = listing(outside.path());
        const QString source = dir.filePath(QStringLiteral("source"));
        if (move)
            QVERIFY(writeFile(source, "content"));

        int error = 0;
        const std::optional<QString> path =
            move ? DurableFile::moveToFreeName(
                       source, [&](int i) { return dir.filePath(nameFor(i)); }, &error)
                 : DurableFile::writeNew(dir.path(), nameFor, {QByteArrayView("content")}, 0600,
                                         &error);
        QVERIFY2(path, qPrintable(QString::number(error)));
        QCOMPARE(*path, dir.filePath(nameFor(3)));
        QCOMPARE(contentOf(*path), QByteArray("content"));
        QVERIFY(!QFile::exists(source));
        QCOMPARE(listing(dir.path()),
                 (QStringList{nameFor(0), nameFor(1), nameFor(2), nameFor(3)}));
        QVERIFY(obstaclesUnchanged(dir.path(), outside.path()));
        QCOMPARE(listing(outside.path()), outsideBefore);
    }

    // Every name taken: EEXIST after the bounded number of names, and nothing is left.
    void everyNameTakenFailsWithEexist_data() {
        QTest::addColumn<bool>("move");
        QTest::newRow("written new") << false;
        QTest::newRow("moved") << true;
    }
    void everyNameTakenFailsWithEexist() {
        QFETCH(bool, move);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(kName), "taken"));
        const QString source = dir.filePath(QStringLiteral("source"));
        if (move)
            QVERIFY(writeFile(source, "content"));
        const QStringList before = listing(dir.path());
        int asked = 0;
        const auto sameName = [&](int) {
            ++asked;
            return kName;
        };
        int error = 0;
        const std::optional<QString> path =
            move ? DurableFile::moveToFreeName(
                       source, [&](int i) { return dir.filePath(sameName(i)); }, &error)
                 : DurableFile::writeNew(dir.path(), sameName, {QByteArrayView("content")}, 0600,
                                         &error);
        QVERIFY(!path);
        QCOMPARE(error, EEXIST);
        QVERIFY(asked <= DurableFile::kMaxNameAttempts + 1);
        QCOMPARE(listing(dir.path()), before);
        QCOMPARE(contentOf(dir.filePath(kName)), QByteArray("taken"));
    }

    // A move onto a name where something stands fails with EEXIST and changes nothing; onto
    // a free name it moves the file itself (the same inode, not a copy).
    void renameNoReplaceNeverReplaces_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("expected");
        QTest::newRow("dangling link") << 0 << EEXIST;
        QTest::newRow("file") << 1 << EEXIST;
        QTest::newRow("folder") << 2 << EEXIST;
        QTest::newRow("free") << 3 << 0;
    }
    void renameNoReplaceNeverReplaces() {
        QFETCH(int, attempt);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        QVERIFY(placeObstacles(dir.path(), outside.path()));
        const QString source = dir.filePath(QStringLiteral("source"));
        QVERIFY(writeFile(source, "content"));
        const ino_t inode = statOf(source).st_ino;

        const QString to = dir.filePath(nameFor(attempt));
        QCOMPARE(DurableFile::renameNoReplace(source, to), expected);
        QVERIFY(obstaclesUnchanged(dir.path(), outside.path()));
        QVERIFY(listing(outside.path()).isEmpty());
        if (expected == 0) {
            QVERIFY(!QFile::exists(source));
            QCOMPARE(statOf(to).st_ino, inode);
            QCOMPARE(contentOf(to), QByteArray("content"));
        } else {
            QCOMPARE(contentOf(source), QByteArray("content"));
        }
    }

private:
    // nameFor(0): a link to a missing file in `outside`; nameFor(1): a file; nameFor(2): an
    // empty folder.
    static bool placeObstacles(const QString& folder, const QString& outside) {
        const QDir dir(folder);
        return QFile::link(outside + QStringLiteral("/victim"), dir.filePath(nameFor(0))) &&
               writeFile(dir.filePath(nameFor(1)), "kept") && dir.mkdir(nameFor(2));
    }
    static bool obstaclesUnchanged(const QString& folder, const QString& outside) {
        const QDir dir(folder);
        return S_ISLNK(statOf(dir.filePath(nameFor(0))).st_mode) &&
               linkTarget(dir.filePath(nameFor(0))) == outside + QStringLiteral("/victim") &&
               !QFile::exists(outside + QStringLiteral("/victim")) &&
               contentOf(dir.filePath(nameFor(1))) == "kept" &&
               S_ISDIR(statOf(dir.filePath(nameFor(2))).st_mode) &&
               listing(dir.filePath(nameFor(2))).isEmpty();
    }
};

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durable_file.moc"
