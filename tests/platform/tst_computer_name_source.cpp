/*
 * Starts a fake host name service for each row, then checks the name that the system source makes
 * of its answers. The pretty name wins once trimmed, then the static name, then a fixed default.
 * The service must have said "ready" before the name is asked for, and it is stopped before the
 * next row starts its own.
 */
#include <QProcess>
#include <QTest>

#include "platform/computer_name_source.h"
#include "platform/local_host.h"

// The computer's name as the system source reads it from the host name service on the
// system bus. Runs inside tests/fixtures/avahi_netns.sh, whose system bus is private; the
// service is tests/fixtures/fake_hostname_service, named by MURMELOT_FAKE_HOSTNAME_SERVICE.
class TestComputerNameSource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qgetenv("MURMELOT_AVAHI_NETNS_INSIDE") != "1")
            QFAIL("run this test through tests/fixtures/avahi_netns.sh (private system bus)");
        QVERIFY(!qEnvironmentVariable("MURMELOT_FAKE_HOSTNAME_SERVICE").isEmpty());
    }

    void nameFromTheHostNameService_data() {
        QTest::addColumn<QString>("pretty");
        QTest::addColumn<QString>("staticName");
        QTest::addColumn<QString>("computerName");
        QTest::newRow("pretty name, trimmed")
            << QStringLiteral("  Jo's Stage Mac\n") << QStringLiteral("stage")
            << QStringLiteral("Jo's Stage Mac");
        QTest::newRow("no pretty name: the static one")
            << QString() << QStringLiteral("stage-box") << QStringLiteral("stage-box");
        // Trimming leaves nothing of this name, so it counts as missing rather than as an empty
        // computer name.
        QTest::newRow("blank pretty name: the static one")
            << QStringLiteral(" \t ") << QStringLiteral("stage-box") << QStringLiteral("stage-box");
        QTest::newRow("neither") << QString() << QString() << QStringLiteral("Murmelot-Mac");
    }
    void nameFromTheHostNameService() {
        QFETCH(QString, pretty);
        QFETCH(QString, staticName);
        QFETCH(QString, computerName);
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(qEnvironmentVariable("MURMELOT_FAKE_HOSTNAME_SERVICE"), {pretty, staticName});
        // Also ends when the service exits early; the comparison below then fails at once on an
        // empty line instead of after the full 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() == QProcess::NotRunning,
                                 20000);
        QCOMPARE(service.readLine().trimmed(), QByteArray("ready"));
        QCOMPARE(localComputerName(ComputerNameSource::system()), computerName);
        service.terminate();
        // Waits for the exit, so two services never compete on the bus from one row to the next.
        QVERIFY(service.waitForFinished(20000));
    }
};

QTEST_MAIN(TestComputerNameSource)
#include "tst_computer_name_source.moc"
