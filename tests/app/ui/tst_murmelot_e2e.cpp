// The built program, as an operator starts it: offscreen, in a fresh home, with the test
// PulseAudio daemon and session bus. It shows its main window, reports no failure, and
// quits in order on SIGTERM and SIGINT: exit status 0 within 3 s, its private temporary
// folder gone.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class TestMurmelotE2E : public QObject {
    Q_OBJECT

private slots:
    void startsShowsAndQuitsInOrder_data();
    void startsShowsAndQuitsInOrder();
};

void TestMurmelotE2E::startsShowsAndQuitsInOrder_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (service stop)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
}

void TestMurmelotE2E::startsShowsAndQuitsInOrder() {
    QFETCH(int, signalNumber);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    for (const char* dir : {"home", "config", "data", "cache", "tmp"}) {
        QVERIFY(QDir(home.path()).mkpath(QString::fromLatin1(dir)));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("murmelot.ui.windows.info=true"));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&app, &QProcess::readyRead, this, [&] { output += app.readAll(); });
    app.start(QStringLiteral(MURMELOT_BINARY), {});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("main window painted"), output.constData(), 30000);
    QVERIFY(output.contains("main window shown"));
    QCOMPARE(app.state(), QProcess::Running);
    // The run's private temporary folder exists while it runs.
    const QDir tmp(home.filePath(QStringLiteral("tmp")));
    QCOMPARE(tmp.entryList({QStringLiteral("murmelot-*")}, QDir::Dirs).size(), 1);

    QElapsedTimer quitting;
    quitting.start();
    QCOMPARE(::kill(static_cast<pid_t>(app.processId()), signalNumber), 0);
    QVERIFY2(app.waitForFinished(3000), "still running 3 s after the signal");
    QVERIFY(quitting.elapsed() < 3000);
    output += app.readAll();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(!output.contains("❌"), output.constData());
    QCOMPARE(tmp.entryList({QStringLiteral("murmelot-*")}, QDir::Dirs).size(), 0);
}

QTEST_GUILESS_MAIN(TestMurmelotE2E)
#include "tst_murmelot_e2e.moc"
