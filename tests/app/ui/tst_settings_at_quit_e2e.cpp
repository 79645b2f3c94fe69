// The built program keeps the operator's last change at its end: a setting changed moments
// before the quit is in the settings file once the program has ended, whether SIGTERM,
// SIGHUP (its terminal closed) or File → Quit ended it. The driver inside the program makes
// the settings store's write interval an hour and the run's first write itself, before the
// changes, so the change waits for its turn until the end; it also checks that the file does
// not hold the setting before the changes. Only the write at the quit can have put it there.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "platform/settings_store.h"
#include "private_session.h"

class TestSettingsAtQuitE2E : public QObject {
    Q_OBJECT

private slots:
    void lastChangeIsInTheFileAfterTheQuit_data() {
        QTest::addColumn<QString>("quitBy");
        QTest::newRow("SIGTERM") << QStringLiteral("sigterm");
        QTest::newRow("SIGHUP") << QStringLiteral("sighup");
        QTest::newRow("File → Quit") << QStringLiteral("menu");
    }

    void lastChangeIsInTheFileAfterTheQuit() {
        QFETCH(QString, quitBy);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = privateSessionEnvironment(home.path());
        environment.insert(QStringLiteral("MURMELOT_TEST_QUIT_BY"), quitBy);

        QProcess app;
        // An ignored SIGHUP is inherited, and would keep the program running: it starts
        // with the default action, as under a terminal.
        app.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QUIT_DRIVER_BINARY), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QVERIFY2(app.waitForFinished(60000), "still running 60 s after its start");
        const QByteArray output = app.readAll();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("driver: first write made; Translucent not in the file\n"),
                 output.constData());
        QVERIFY2(output.contains("driver: quitting"), output.constData());

        // Translucent went on, then off again: the file holds the second change.
        SettingsStore file(home.filePath(QStringLiteral("config/Murmelot/settings.json")));
        QCOMPARE(file.boolValue(QStringLiteral("Murmelot.window.translucent")),
                 std::optional<bool>(false));
        QVERIFY(file.contains(QStringLiteral("Murmelot.window.translucent")));
    }
};

QTEST_GUILESS_MAIN(TestSettingsAtQuitE2E)
#include "tst_settings_at_quit_e2e.moc"
