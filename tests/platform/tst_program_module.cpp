// A module of the program's own, loaded at its first use: a module that cannot be loaded or
// lacks an entry point gives no function and says so once on the console, however many
// callers ask and from however many threads; one that loads gives its entry points.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/pocket_sphinx_decoder_module.h"
#include "platform/program_module.h"

namespace {

const QString kCannotLoad = QStringLiteral("⚠️ 测试组件无法加载：");
const QString kMissingEntry = QStringLiteral("⚠️ 测试组件缺少入口：");

}  // namespace

class TestProgramModule : public QObject {
    Q_OBJECT

private slots:
    void unloadableModuleGivesNothingAndSaysSoOnce_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("contents");  // none: the file does not exist
        QTest::newRow("missing") << QStringLiteral("libnone.so") << QByteArray();
        QTest::newRow("not a library")
            << QStringLiteral("libtext.so") << QByteArray("not a shared object\n");
    }
    void unloadableModuleGivesNothingAndSaysSoOnce() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(fileName);
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        ConsoleCapture console;
        ProgramModule module(path, kCannotLoad, kMissingEntry);
        // Workers that make their first decoders at the same moment.
        std::atomic<int> found{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i) {
            callers.emplace_back([&module, &found] {
                if (module.entryPoint("murmelotCreatePocketSphinxDecoder"))
                    ++found;
            });
        }
        for (std::thread& caller : callers)
            caller.join();
        QVERIFY(!module.entryPoint("murmelotCreatePocketSphinxDecoder"));
        QCOMPARE(found.load(), 0);
        Console::flush();
        QCOMPARE(console.count(kCannotLoad), 1);
        QVERIFY2(console.lines().first().contains(fileName), qPrintable(console.lines().first()));
        QCOMPARE(console.count(kMissingEntry), 0);
    }

    void loadedModuleGivesItsEntryPoints() {
        ConsoleCapture console;
        ProgramModule module(PocketSphinxDecoderModule::path(), kCannotLoad, kMissingEntry);
        QVERIFY(module.entryPoint("murmelotCreatePocketSphinxDecoder"));
        QVERIFY(!module.entryPoint("murmelotNoSuchEntry"));
        QVERIFY(!module.entryPoint("murmelotNoSuchEntry"));
        QVERIFY(module.entryPoint("murmelotCreatePocketSphinxDecoder"));
        Console::flush();
        QCOMPARE(console.lines(),
                 QStringList{kMissingEntry + QStringLiteral("murmelotNoSuchEntry")});
    }
};

QTEST_GUILESS_MAIN(TestProgramModule)
#include "tst_program_module.moc"
