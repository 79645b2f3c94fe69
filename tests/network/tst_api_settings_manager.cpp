/*
 * Checks how APISettingsManager reads, clamps and stores the API's enabled flag and port, using
 * real SettingsStore objects. Each test puts a store on a fresh path, builds a manager over it,
 * then compares three views: the manager's getters, its change signals and the store's keys. The
 * port test also opens a second store on the same path, to see what a later start would read.
 */
#include <QSignalSpy>
#include <QTest>

#include "network/api_settings_manager.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

namespace {
// The tests read and write these keys directly, without the manager, so they also pin the names
// under which the values are stored.
const QString kEnabled = QStringLiteral("Murmelot.api.enabled");
const QString kPort = QStringLiteral("Murmelot.api.port");
}  // namespace

class TestAPISettingsManager : public QObject {
    Q_OBJECT

private:
    SettingsTestFolder m_folder;

private slots:
    void readsTheStoredSettings_data() {
        QTest::addColumn<QVariant>("storedEnabled");  // invalid: nothing stored
        QTest::addColumn<QVariant>("storedPort");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("port");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << false << qint64(18080);
        // A stored 0 gives the default 18080, while 80 and -5 are raised to the lower bound, 1024.
        QTest::newRow("port 0 means the default")
            << QVariant(true) << QVariant(qint64(0)) << true << qint64(18080);
        QTest::newRow("port in range")
            << QVariant(false) << QVariant(qint64(20000)) << false << qint64(20000);
        QTest::newRow("port below the range")
            << QVariant() << QVariant(qint64(80)) << false << qint64(1024);
        QTest::newRow("negative port")
            << QVariant() << QVariant(qint64(-5)) << false << qint64(1024);
        QTest::newRow("port above the range")
            << QVariant() << QVariant(qint64(70000)) << false << qint64(65535);
        // The strings are not converted: "8080" would be within the range as a number, yet the
        // default port is expected, and "true" leaves the flag off.
        QTest::newRow("values of the wrong type")
            << QVariant(QStringLiteral("true")) << QVariant(QStringLiteral("8080")) << false
            << qint64(18080);
    }
    void readsTheStoredSettings() {
        QFETCH(QVariant, storedEnabled);
        QFETCH(QVariant, storedPort);
        QFETCH(bool, enabled);
        QFETCH(qint64, port);
        SettingsStore store(m_folder.freshPath());
        if (storedEnabled.isValid())
            store.setValue(kEnabled, storedEnabled);
        if (storedPort.isValid())
            store.setValue(kPort, storedPort);
        // Attached after the test's own writes and before the manager exists, so it counts just
        // what the manager writes while being built and read.
        QSignalSpy writes(&store, &SettingsStore::valueChanged);
        APISettingsManager manager(store);
        QCOMPARE(manager.isEnabled(), enabled);
        QCOMPARE(manager.port(), port);
        QCOMPARE(writes.count(), 0);  // reading never writes
    }

    void assignedPortsAreStoredWithinTheRange_data() {
        QTest::addColumn<qint64>("assigned");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("80") << qint64(80) << qint64(1024);
        // Assigning 0 is clamped like any low number; it does not select the default as a stored 0
        // does.
        QTest::newRow("0") << qint64(0) << qint64(1024);
        QTest::newRow("1024") << qint64(1024) << qint64(1024);
        QTest::newRow("18081") << qint64(18081) << qint64(18081);
        QTest::newRow("65535") << qint64(65535) << qint64(65535);
        QTest::newRow("70000") << qint64(70000) << qint64(65535);
    }
    void assignedPortsAreStoredWithinTheRange() {
        QFETCH(qint64, assigned);
        QFETCH(qint64, stored);
        const QString path = m_folder.freshPath();
        SettingsStore store(path);
        APISettingsManager manager(store);
        QList<qint64> published;
        // The port is read inside the handler, so the list holds what a listener sees at the
        // moment of the signal. A manager that published 70000 and corrected it afterwards would
        // leave two entries.
        connect(&manager, &APISettingsManager::portChanged, this,
                [&] { published.append(manager.port()); });
        manager.setPort(assigned);
        QCOMPARE(published, QList<qint64>{stored});  // no out-of-range value is ever seen
        QCOMPARE(manager.port(), stored);
        QCOMPARE(store.integerValue(kPort), std::optional<qint64>(stored));
        // The flush has to come before the second store is opened, since that one reads the file
        // and not the first store's memory.
        store.flush();
        SettingsStore reread(path);
        QCOMPARE(APISettingsManager(reread).port(), stored);
    }

    void everyAssignmentOfTheFlagIsWritten() {
        SettingsStore store(m_folder.freshPath());
        APISettingsManager manager(store);
        // Three assignments follow, true, true and false, and each is expected to signal, although
        // the second changes nothing in the manager.
        QSignalSpy published(&manager, &APISettingsManager::isEnabledChanged);
        manager.setIsEnabled(true);
        QCOMPARE(store.boolValue(kEnabled), std::optional<bool>(true));
        // The same value again is written again: a key removed meanwhile comes back.
        store.remove(kEnabled);
        manager.setIsEnabled(true);
        QCOMPARE(store.boolValue(kEnabled), std::optional<bool>(true));
        manager.setIsEnabled(false);
        QCOMPARE(store.boolValue(kEnabled), std::optional<bool>(false));
        QCOMPARE(published.count(), 3);
        QCOMPARE(manager.isEnabled(), false);
    }
};

QTEST_GUILESS_MAIN(TestAPISettingsManager)
#include "tst_api_settings_manager.moc"
