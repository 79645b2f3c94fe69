#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QThread>
#include <mutex>

#include "platform/computer_name_source.h"
#include "platform/local_host.h"

namespace {

// The host name service's two names, served on the private system bus from a thread of its
// own (the code under test waits for the answer on the main thread).
class FakeHostnameService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ prettyHostname)
    Q_PROPERTY(QString StaticHostname READ staticHostname)

public:
    void setNames(const QString& pretty, const QString& staticName) {
        std::lock_guard lock(m_mutex);
        m_pretty = pretty;
        m_static = staticName;
    }
    QString prettyHostname() const {
        std::lock_guard lock(m_mutex);
        return m_pretty;
    }
    QString staticHostname() const {
        std::lock_guard lock(m_mutex);
        return m_static;
    }

private:
    mutable std::mutex m_mutex;
    QString m_pretty;
    QString m_static;
};

}  // namespace

// The computer's name as the system source reads it from the host name service on the
// system bus. Runs inside tests/fixtures/avahi_netns.sh, whose system bus is private.
class TestComputerNameSource : public QObject {
    Q_OBJECT

private:
    QThread m_serviceThread;
    FakeHostnameService* m_service = nullptr;

private slots:
    void initTestCase() {
        if (qgetenv("MURMELOT_AVAHI_NETNS_INSIDE") != "1")
            QFAIL("run this test through tests/fixtures/avahi_netns.sh (private system bus)");
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("hostnamed"));
        QVERIFY(bus.isConnected());
        m_service = new FakeHostnameService;
        m_service->moveToThread(&m_serviceThread);
        m_serviceThread.start();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/hostname1"), m_service,
                                   QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.hostname1")));
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("hostnamed"));
        m_serviceThread.quit();
        m_serviceThread.wait();
        delete m_service;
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
        QTest::newRow("blank pretty name: the static one")
            << QStringLiteral(" \t ") << QStringLiteral("stage-box") << QStringLiteral("stage-box");
        QTest::newRow("neither") << QString() << QString() << QStringLiteral("Murmelot-Mac");
    }
    void nameFromTheHostNameService() {
        QFETCH(QString, pretty);
        QFETCH(QString, staticName);
        QFETCH(QString, computerName);
        m_service->setNames(pretty, staticName);
        QCOMPARE(localComputerName(ComputerNameSource::system()), computerName);
    }
};

QTEST_MAIN(TestComputerNameSource)
#include "tst_computer_name_source.moc"
