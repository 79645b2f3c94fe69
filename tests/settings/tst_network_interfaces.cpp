/*
 * Checks how NetworkInterfaces names an interface's kind and picks a local IPv4 address, without
 * touching the machine's own network setup. FakeSystem writes a small sysfs-like tree and a route
 * table into a temporary folder and hands both paths to the class under test. The kind comes from
 * the files of one interface; the address comes from a list the caller passes in, with the route
 * table consulted when no interface is named. A FakeSystem must outlive the use of the objects it
 * hands out, since its folder is deleted with it.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/network_interfaces.h"

namespace {

// A sysfs folder and route table of the test's making.
class FakeSystem {
public:
    void addInterface(const QString& name, const QByteArray& devType, const QByteArray& type,
                      bool device) {
        QDir root(m_dir.path());
        // The folder has to exist before the files are written, because QFile creates files but
        // not their parent folders.
        root.mkpath(QStringLiteral("net/") + name);
        const QString folder = m_dir.filePath(QStringLiteral("net/") + name);
        // An empty devType leaves the DEVTYPE line out altogether, which differs from a line with
        // an empty value.
        write(folder + QStringLiteral("/uevent"),
              "INTERFACE=" + name.toUtf8() + "\n" +
                  (devType.isEmpty() ? QByteArray() : "DEVTYPE=" + devType + "\n"));
        write(folder + QStringLiteral("/type"), type + "\n");
        // Only the presence of "device" matters, so an empty folder stands in for the link that
        // sysfs has for real hardware.
        if (device)
            root.mkpath(QStringLiteral("net/") + name + QStringLiteral("/device"));
    }
    // Replaces the whole table, as opening for writing truncates the file. The column header goes
    // first, as in the kernel's own table, so callers pass route rows only.
    void setRoutes(const QByteArray& lines) {
        write(m_dir.filePath(QStringLiteral("route")),
              "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n" +
                  lines);
    }
    // Either path may lead to nothing: tests of kinds never call setRoutes(), and tests of routes
    // never add an interface.
    NetworkInterfaces interfaces() const {
        return NetworkInterfaces(
            {m_dir.filePath(QStringLiteral("net")), m_dir.filePath(QStringLiteral("route"))});
    }

private:
    static void write(const QString& path, const QByteArray& data) {
        QFile file(path);
        // A failed QVERIFY marks the test as failed but returns from this helper alone; the caller
        // carries on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    QTemporaryDir m_dir;
};

const QList<NetworkInterfaceEntry> kEntries{
    {"eth0", "10.0.0.5"}, {"tun0", "10.8.0.2"}, {"wlp2s0", "192.0.2.7"}};

}  // namespace

class TestNetworkInterfaces : public QObject {
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void automaticChoiceFollowsTheDefaultRoute_data();
    void automaticChoiceFollowsTheDefaultRoute();
    void namedInterfaceNeverFallsBackToTheAutomaticOne();
    void namesThatAreNotInterfaceNamesStayOutOfPaths();
};

void TestNetworkInterfaces::kinds_data() {
    QTest::addColumn<QByteArray>("devType");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    // Type 1 with a device would also fit Ethernet; the DEVTYPE decides first.
    QTest::newRow("wlan") << QByteArray("wlan") << QByteArray("1") << true << "Wi-Fi"
                          << "Wi-Fi";
    QTest::newRow("ethernet") << QByteArray() << QByteArray("1") << true << "Ethernet"
                              << "以太网";
    QTest::newRow("wwan") << QByteArray("wwan") << QByteArray("1") << true << "Cellular"
                          << "蜂窝网络";
    // Has no device folder, so a known DEVTYPE is enough by itself.
    QTest::newRow("bluetooth") << QByteArray("bluetooth") << QByteArray("1") << false << "Bluetooth"
                               << "蓝牙";
    // Same type as the Ethernet row but no device, so it is not called Ethernet and shows its own
    // name.
    QTest::newRow("virtual ethernet without a device")
        << QByteArray() << QByteArray("1") << false << "ifx"
        << "ifx";
    QTest::newRow("tunnel") << QByteArray() << QByteArray("65534") << false << "ifx"
                            << "ifx";
    // A DEVTYPE without a label of its own falls through to the name as well.
    QTest::newRow("bridge") << QByteArray("bridge") << QByteArray("1") << false << "ifx"
                            << "ifx";
}

void TestNetworkInterfaces::kinds() {
    QFETCH(QByteArray, devType);
    QFETCH(QByteArray, type);
    QFETCH(bool, device);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    FakeSystem system;
    system.addInterface(QStringLiteral("ifx"), devType, type, device);
    QCOMPARE(system.interfaces().displayKind(QStringLiteral("ifx"), true), english);
    QCOMPARE(system.interfaces().displayKind(QStringLiteral("ifx"), false), chinese);
    // An interface sysfs does not know shows its name.
    QCOMPARE(system.interfaces().displayKind(QStringLiteral("tun9"), true), QStringLiteral("tun9"));
}

void TestNetworkInterfaces::automaticChoiceFollowsTheDefaultRoute_data() {
    QTest::addColumn<QByteArray>("routes");
    QTest::addColumn<QString>("address");
    // The eth0 row has the lower metric but a non-zero destination, so it is no default route. The
    // wlp2s0 row has destination and mask zero and wins.
    QTest::newRow("default via wlp2s0")
        << QByteArray(
               "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
               "wlp2s0\t00000000\t0102000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n")
        << "192.0.2.7";
    // Both rows are default routes; metric 50 beats 600 although it comes second.
    QTest::newRow("lowest metric wins")
        << QByteArray(
               "wlp2s0\t00000000\t0102000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
               "tun0\t00000000\t0100080A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n")
        << "10.8.0.2";
    // Flags 0002 lack the lowest bit, which marks a route as up (0003 above has it). The row is
    // skipped and the first listed entry is used.
    QTest::newRow("route that is down")
        << QByteArray("wlp2s0\t00000000\t0102000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n")
        << "10.0.0.5";
    QTest::newRow("no default route: first listed") << QByteArray() << "10.0.0.5";
    // The route is valid, but ppp0 has no entry and thus no address to return.
    QTest::newRow("default via an unlisted interface")
        << QByteArray("ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n") << "10.0.0.5";
    QTest::newRow("garbage") << QByteArray("\xff\xfe nonsense\n\n\t\t\n") << "10.0.0.5";
}

void TestNetworkInterfaces::automaticChoiceFollowsTheDefaultRoute() {
    QFETCH(QByteArray, routes);
    QFETCH(QString, address);
    FakeSystem system;
    system.setRoutes(routes);
    QCOMPARE(system.interfaces().localIPv4Address(QString(), kEntries), address);
    // A name of blanks counts as no name, so it takes the automatic path too.
    QCOMPARE(system.interfaces().localIPv4Address(QStringLiteral("  "), kEntries), address);
    // With no entries there is nothing to fall back on, whatever the routes say.
    QCOMPARE(system.interfaces().localIPv4Address(QString(), {}),
             NetworkInterfaces::kMissingAddress);
}

void TestNetworkInterfaces::namedInterfaceNeverFallsBackToTheAutomaticOne() {
    FakeSystem system;
    // The default route leads to eth0, so a wrong fallback would show up below as 10.0.0.5.
    system.setRoutes("eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    const NetworkInterfaces interfaces = system.interfaces();
    QCOMPARE(interfaces.localIPv4Address(QStringLiteral("tun0"), kEntries),
             QStringLiteral("10.8.0.2"));
    // Blanks and line ends around a name are trimmed before the lookup.
    QCOMPARE(interfaces.localIPv4Address(QStringLiteral(" wlp2s0\n"), kEntries),
             QStringLiteral("192.0.2.7"));
    QCOMPARE(interfaces.localIPv4Address(QStringLiteral("eth1"), kEntries), QStringLiteral("—"));
}

void TestNetworkInterfaces::namesThatAreNotInterfaceNamesStayOutOfPaths() {
    FakeSystem system;
    system.addInterface(QStringLiteral("wlan0"), "wlan", "1", true);
    const NetworkInterfaces interfaces = system.interfaces();
    // The first and third names would reach the wlan0 folder if joined to the path, and the result
    // would be "Wi-Fi" instead of the name. The last is 22 characters long, above the 15 that
    // Linux allows.
    for (const QString& name :
         {QStringLiteral("../net/wlan0"), QStringLiteral(".."), QStringLiteral("wlan0/../wlan0"),
          QStringLiteral("averyveryverylongname0")}) {
        QVERIFY(!NetworkInterfaces::isPlainInterfaceName(name));
        QCOMPARE(interfaces.displayKind(name, true), name);
    }
    // Shows that the rule does not simply refuse every name.
    QVERIFY(NetworkInterfaces::isPlainInterfaceName(QStringLiteral("wlan0")));
}

QTEST_GUILESS_MAIN(TestNetworkInterfaces)
#include "tst_network_interfaces.moc"
