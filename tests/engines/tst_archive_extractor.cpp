/*
 * Unpacks small archives with ArchiveExtractor::extract and checks both the returned error and
 * what is left on disk. Most cases pass a list of entries to extract(), which packs them as
 * .tar.bz2 and unpacks them below m_staging with "model" as the top folder; the filter and damage
 * cases write raw bytes instead. init() sets the path members anew for each run, data rows
 * included. One case lowers a process-wide file size limit and another changes PATH, and both
 * restore the old value before checking the result.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "model_archive_builder.h"
#include "platform/archive_extractor.h"

// Test table columns go through Qt's meta-type system, which has to know these two types. The
// macro must stand outside a namespace.
Q_DECLARE_METATYPE(QList<TestArchiveEntry>)
Q_DECLARE_METATYPE(ArchiveExtractionLimits)

namespace {

using Entry = TestArchiveEntry;

// Every path below `folder`, relative to it, links included.
QStringList treeOf(const QString& folder) {
    QStringList paths;
    // Hidden and System also list dot files, broken links, fifos and devices, so a stray one shows
    // up in the comparison. Links are listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, and the callers compare with fixed lists.
    paths.sort();
    return paths;
}

}  // namespace

class TestArchiveExtractor : public QObject {
    Q_OBJECT

private:
    // Shared by all runs and deleted with its content when the test object goes.
    QTemporaryDir m_root;
    QString m_staging;  // the destination
    QString m_outside;  // a sibling folder no archive may reach
    QString m_archive;
    int m_run = 0;

    // An empty optional means success, so cases that expect a clean unpack test for !extract(...).
    std::optional<ArchiveExtractionError> extract(const QList<Entry>& entries,
                                                  const ArchiveExtractionLimits& limits = {}) {
        writeFile(m_archive, buildTarBz2(entries));
        return ArchiveExtractor::extract(m_archive, m_staging, QStringLiteral("model"), limits);
    }

private slots:
    // Qt Test calls this before every test function and every data row. Starting from an empty
    // destination is what lets treeOf() results be compared exactly.
    void init() {
        QVERIFY(m_root.isValid());
        const QString run = m_root.path() + QLatin1Char('/') + QString::number(++m_run);
        m_staging = run + QStringLiteral("/base/.staging");
        // Next to .staging, so "../outside/x" resolved from the destination would land here, as
        // would "model/../../outside/x".
        m_outside = run + QStringLiteral("/base/outside");
        m_archive = run + QStringLiteral("/base/downloads/model.tar.bz2");
        QVERIFY(QDir().mkpath(m_staging));
        QVERIFY(QDir().mkpath(m_outside));
    }

    void unpacksFilesAndFoldersWithPlainModes() {
        QList<Entry> entries =
            modelArchiveEntries("model", {"tokens.txt", "tokenizer/", "tokenizer/vocab.json"});
        // Two things at once: the leading "./" must still land in the same model folder, and mode
        // 04777 carries set-uid and execute bits that must not survive.
        entries.append(archiveFile("./model/model.int8.onnx", "weights", 04777));
        QVERIFY(!extract(entries));

        QCOMPARE(treeOf(m_staging),
                 (QStringList{"model", "model/model.int8.onnx", "model/tokenizer",
                              "model/tokenizer/vocab.json", "model/tokens.txt"}));
        QFile weights(m_staging + QStringLiteral("/model/model.int8.onnx"));
        QVERIFY(weights.open(QIODevice::ReadOnly));
        QCOMPARE(weights.readAll(), QByteArray("weights"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(weights.fileName()).constData(), &info), 0);
        // The mask drops the file type but keeps set-uid, set-gid and sticky along with the
        // permissions, so 04777 coming back in part would fail here.
        QCOMPARE(int(info.st_mode & 07777), 0644);  // no set-uid, no execute bits restored
        QCOMPARE(info.st_uid, ::getuid());
    }

    void refusesHostileEntries_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<int>("code");
        // Puts a well-formed model folder first, so a refusal can only come from the entries added
        // after it.
        const auto withModel = [](QList<Entry> hostile) {
            QList<Entry> entries = modelArchiveEntries("model", {"tokens.txt"});
            entries += hostile;
            return entries;
        };
        // Held as int so that the column needs no meta-type of its own.
        const int unsafe = ArchiveExtractionError::unsafeEntry;
        QTest::newRow("dot-dot") << withModel({archiveFile("../outside/x", "evil")}) << unsafe;
        QTest::newRow("dot-dot inside")
            << withModel({archiveFile("model/../../outside/x", "evil")}) << unsafe;
        QTest::newRow("absolute") << withModel({archiveFile("/tmp/murmelot-abs-x", "evil")})
                                  << unsafe;
        QTest::newRow("symlink") << withModel(
                                        {archiveLink(Entry::Symlink, "model/link", "/etc/passwd")})
                                 << unsafe;
        QTest::newRow("hardlink") << withModel({archiveLink(Entry::Hardlink, "model/hard",
                                                            "/etc/passwd")})
                                  << unsafe;
        QTest::newRow("file through a link")
            << withModel({archiveLink(Entry::Symlink, "model/dir", "../outside"),
                          archiveFile("model/dir/x", "evil")})
            << unsafe;
        QTest::newRow("device") << withModel({archiveSpecial(Entry::CharDevice, "model/null")})
                                << unsafe;
        QTest::newRow("fifo") << withModel({archiveSpecial(Entry::Fifo, "model/pipe")}) << unsafe;
        // This path stays inside the destination but not below "model", so staying inside the
        // destination is not enough to be accepted.
        QTest::newRow("beside the top folder")
            << withModel({archiveFile("other/x", "evil")}) << unsafe;
    }
    void refusesHostileEntries() {
        QFETCH(QList<Entry>, entries);
        QFETCH(int, code);
        // This path is fixed and outside the temporary folder, so a file left by an earlier run
        // would fail the check below.
        QFile::remove(QStringLiteral("/tmp/murmelot-abs-x"));
        const auto error = extract(entries);
        QVERIFY(error);
        QCOMPARE(int(error->code), code);
        QVERIFY2(error->description.contains(QLatin1String("refused entry")),
                 qPrintable(error->description));
        QCOMPARE(treeOf(m_outside), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/murmelot-abs-x")));
        // Nothing inside the destination is a link either.
        for (const QString& path : treeOf(m_staging))
            QVERIFY2(!QFileInfo(m_staging + QLatin1Char('/') + path).isSymLink(), qPrintable(path));
    }

    void enforcesLimits_data() {
        QTest::addColumn<ArchiveExtractionLimits>("limits");
        // Each row changes one cap and leaves the others at their defaults, so the row names the
        // cap that must trip.
        ArchiveExtractionLimits entries;
        entries.maxEntries = 2;
        ArchiveExtractionLimits entryBytes;
        entryBytes.maxEntryBytes = 100;
        ArchiveExtractionLimits totalBytes;
        totalBytes.maxTotalBytes = 150;
        QTest::newRow("entries") << entries;
        QTest::newRow("one entry's bytes") << entryBytes;
        QTest::newRow("total bytes") << totalBytes;
    }
    void enforcesLimits() {
        QFETCH(ArchiveExtractionLimits, limits);
        QList<Entry> entries = modelArchiveEntries("model", {});
        // The model folder and two files make three entries, over the cap of 2. File b's 120 bytes
        // exceed the 100 per entry while a's 90 fit, and together they make 210, over the total of
        // 150 that neither reaches alone.
        entries.append(archiveFile("model/a", QByteArray(90, 'a')));
        entries.append(archiveFile("model/b", QByteArray(120, 'b')));
        const auto error = extract(entries, limits);
        QVERIFY(error);
        QCOMPARE(error->code, ArchiveExtractionError::limitExceeded);
    }

    // Holes come out as zeros, and a file keeps its full size even when it is one hole.
    void sparseFilesKeepTheirSize() {
        QList<Entry> entries = modelArchiveEntries("model", {});
        entries.append(archiveSparseFile("model/zeros.bin", 1 << 20));
        // A normal file behind the hole shows that reading goes on at the right place.
        entries.append(archiveFile("model/after", "after"));
        QVERIFY(!extract(entries));
        QFile zeros(m_staging + QStringLiteral("/model/zeros.bin"));
        QCOMPARE(zeros.size(), qint64(1 << 20));
        QVERIFY(zeros.open(QIODevice::ReadOnly));
        QCOMPARE(zeros.readAll(), QByteArray(1 << 20, '\0'));
        QFile after(m_staging + QStringLiteral("/model/after"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("after"));
    }

    // A few hundred bytes may declare gigabytes; the caps hold on the declared sizes,
    // before a byte of the file that breaks them is written.
    void capsHoldBeforeWriting_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<ArchiveExtractionLimits>("limits");
        QTest::addColumn<QString>("unwritten");
        // Widened before the shift, since 5 GiB does not fit in a 32-bit int.
        const qint64 gib = qint64(1) << 30;
        QList<Entry> huge = modelArchiveEntries("model", {});
        for (const char* name : {"model/a", "model/b", "model/c"})
            huge.append(archiveSparseFile(name, 5 * gib));
        QTest::newRow("three 5 GiB holes, default caps")
            << huge << ArchiveExtractionLimits{} << QStringLiteral("model/a");
        QList<Entry> two = modelArchiveEntries("model", {});
        // Each file is 614400 bytes. The first fits under the total of 1048576, both together
        // (1228800) do not, so model/b is the one that must be missing.
        two.append(archiveSparseFile("model/a", 600 * 1024));
        two.append(archiveSparseFile("model/b", 600 * 1024));
        ArchiveExtractionLimits total;
        total.maxTotalBytes = 1 << 20;
        QTest::newRow("total") << two << total << QStringLiteral("model/b");
        ArchiveExtractionLimits space;
        // More than a disk can have free, so even the first file is refused. Half the maximum
        // leaves room to add a file size without overflow.
        space.keepFreeBytes = std::numeric_limits<qint64>::max() / 2;
        QTest::newRow("free space") << two << space << QStringLiteral("model/a");
    }
    void capsHoldBeforeWriting() {
        QFETCH(QList<Entry>, entries);
        QFETCH(ArchiveExtractionLimits, limits);
        QFETCH(QString, unwritten);
        // A safety net for a broken cap: writing past 64 MiB fails instead of filling
        // the disk (and makes this test fail on a write error).
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit changes; the hard limit stays, so the old value can be set again
        // without privileges.
        small.rlim_cur = 64 << 20;
        // The default action of SIGXFSZ ends the process. Ignored, the write fails with an error
        // instead.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit and handler are restored straight after this call, because a failing check
        // returns from the function and would leave them in force for later cases.
        const auto error = extract(entries, limits);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
        QVERIFY(error);
        QCOMPARE(error->code, ArchiveExtractionError::limitExceeded);
        QVERIFY(!QFileInfo::exists(m_staging + QLatin1Char('/') + unwritten));
    }

    // Only tar with bzip2, gzip or xz, decoded by libarchive itself: an archive with
    // another filter's signature never makes the extractor run a program from PATH.
    void refusesOtherFilters_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The explicit length is needed because the signature contains a zero byte, where a plain
        // C string would end.
        QTest::newRow("lrzip") << QByteArray("LRZI\x00\x06", 6) + QByteArray(200, '\0');
        QTest::newRow("grzip") << QByteArray("GRZipII\x00\x02\x04:)", 12) + QByteArray(200, '\0');
        QTest::newRow("lzop") << QByteArray("\x89LZO\x00\r\n\x1a\n\x10\x30\x20\x80\x09\x40", 15) +
                                     QByteArray(200, '\0');
    }
    void refusesOtherFilters() {
        QFETCH(QByteArray, bytes);
        const QString bin = m_root.path() + QStringLiteral("/bin");
        const QString marker = m_root.path() + QStringLiteral("/ran");
        // The marker lies in m_root, which the rows share, so one row's marker must not count for
        // the next.
        QFile::remove(marker);
        for (const char* tool : {"lrzip", "grzip", "lzop"}) {
            const QString path = bin + QLatin1Char('/') + QLatin1String(tool);
            QVERIFY(writeFile(path, "#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(marker) +
                                        "'\ncat >/dev/null\n"));
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        writeFile(m_archive, bytes);
        const auto error = ArchiveExtractor::extract(m_archive, m_staging, QStringLiteral("model"));
        qputenv("PATH", path);
        QVERIFY(error);
        QCOMPARE(error->code, ArchiveExtractionError::openFailed);
        QVERIFY2(!QFileInfo::exists(marker), qPrintable(marker));
    }

    void reportsDamagedArchives_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = buildTarBz2(modelArchiveEntries("model", {"tokens.txt"}));
        // The first half keeps a valid beginning, so the damage lies in the missing end.
        QTest::newRow("truncated") << good.left(good.size() / 2);
        QTest::newRow("not an archive") << QByteArray("<html>404 not found</html>");
        QTest::newRow("empty") << QByteArray();
    }
    void reportsDamagedArchives() {
        QFETCH(QByteArray, bytes);
        writeFile(m_archive, bytes);
        const auto error = ArchiveExtractor::extract(m_archive, m_staging, QStringLiteral("model"));
        QVERIFY(error);
        // Damage may show on opening or only while reading, so both codes are accepted.
        QVERIFY2(error->code == ArchiveExtractionError::readFailed ||
                     error->code == ArchiveExtractionError::openFailed,
                 qPrintable(error->description));
        QVERIFY(!error->description.isEmpty());
    }
};

// Needs no display. The moc output is included below because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestArchiveExtractor)
#include "tst_archive_extractor.moc"
