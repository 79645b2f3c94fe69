/*
 * Checks how AppearanceManager turns a stored value into a mode, and a mode into a stored value,
 * an applied appearance and a signal. Each test gives the manager a SettingsStore on a fresh path
 * and a callable that answers whether the desktop is dark, or returns an empty optional when it
 * has no answer. The apply hook collects what the manager applies, so the tests can tell storing,
 * changing and applying a mode apart.
 */
#include <QSignalSpy>
#include <QTest>

#include "model/appearance_manager.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

namespace {
const QString kKey = QStringLiteral("com.murmelot.colorScheme");
using Mode = AppearanceManager::AppearanceMode;
using Applied = AppearanceManager::AppliedAppearance;
}  // namespace

class TestAppearanceManager : public QObject {
    Q_OBJECT

private:
    SettingsTestFolder m_folder;
    QString freshPath() { return m_folder.freshPath(); }

private slots:
    void loadsTheStoredMode_data() {
        QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
        QTest::addColumn<int>("mode");
        QTest::newRow("nothing") << QVariant() << int(Mode::system);
        QTest::newRow("dark in quotes") << QVariant(QByteArray("\"dark\"")) << int(Mode::dark);
        QTest::newRow("light in quotes") << QVariant(QByteArray("\"light\"")) << int(Mode::light);
        // The stored bytes have to be a JSON string, quotes included; the bare word falls back to
        // system instead of being taken as dark.
        QTest::newRow("dark without quotes") << QVariant(QByteArray("dark")) << int(Mode::system);
        QTest::newRow("other letter case") << QVariant(QByteArray("\"Dark\"")) << int(Mode::system);
        // The type counts as well as the text: the same characters as a QString, not a QByteArray,
        // are not accepted.
        QTest::newRow("string, not data")
            << QVariant(QStringLiteral("\"dark\"")) << int(Mode::system);
        // Placed between brackets these bytes would read as ["dark"],["x"], so a parser that
        // stopped after the first array would find a valid mode.
        QTest::newRow("smuggled array")
            << QVariant(QByteArray("\"dark\"],[\"x\"")) << int(Mode::system);
    }
    void loadsTheStoredMode() {
        QFETCH(QVariant, stored);
        QFETCH(int, mode);
        SettingsStore store(freshPath());
        if (stored.isValid())
            store.setValue(kKey, stored);
        AppearanceManager manager(store, [] { return std::optional<bool>(); });
        QList<Applied> applied;
        manager.setApplyHook([&](const Applied& a) { applied.append(a); });
        // The spy starts after the test's own setValue(), so a count above zero could come only
        // from the load.
        QSignalSpy writes(&store, &SettingsStore::valueChanged);
        manager.loadAppearance();
        QCOMPARE(int(manager.currentMode()), mode);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(int(applied.first().mode), mode);
        // The callable gives no answer here, so system is applied as light and dark is true for
        // the stored dark mode alone.
        QCOMPARE(applied.first().dark, mode == int(Mode::dark));
        QCOMPARE(writes.count(), 0);  // loading never writes
        if (!stored.isValid())
            QVERIFY(!store.contains(kKey));
    }

    void settingAModeStoresTheJsonString_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("light, 7 bytes") << int(Mode::light) << QByteArray("\"light\"");
        QTest::newRow("dark, 6 bytes") << int(Mode::dark) << QByteArray("\"dark\"");
        QTest::newRow("system, 8 bytes") << int(Mode::system) << QByteArray("\"system\"");
    }
    void settingAModeStoresTheJsonString() {
        QFETCH(int, mode);
        QFETCH(QByteArray, bytes);
        SettingsStore store(freshPath());
        AppearanceManager manager(store, [] { return std::optional<bool>(); });
        QList<Applied> applied;
        manager.setApplyHook([&](const Applied& a) { applied.append(a); });
        manager.setAppearanceMode(Mode(mode));
        QCOMPARE(store.dataValue(kKey), std::optional<QByteArray>(bytes));
        QCOMPARE(applied.size(), 1);
        QCOMPARE(int(applied.first().mode), mode);
        // And it survives a restart.
        AppearanceManager restarted(store, [] { return std::optional<bool>(); });
        // The mode is read only when loadAppearance() is called, so the second manager needs this
        // call before its mode is compared.
        restarted.loadAppearance();
        QCOMPARE(int(restarted.currentMode()), mode);
    }

    void systemFollowsTheDesktopElseLight() {
        SettingsStore store(freshPath());
        std::optional<bool> desktop;
        // The callable captures desktop by reference: each assignment below must show in the next
        // appliedAppearance(), which means the answer is asked for again and not remembered.
        AppearanceManager manager(store, [&] { return desktop; });
        manager.setAppearanceMode(Mode::system);
        QCOMPARE(manager.appliedAppearance(), (Applied{Mode::system, false}));
        desktop = true;
        QCOMPARE(manager.appliedAppearance(), (Applied{Mode::system, true}));
        desktop = false;
        QCOMPARE(manager.appliedAppearance(), (Applied{Mode::system, false}));
    }

    void settingTheSchemeDirectlyNeitherStoresNorApplies() {
        SettingsStore store(freshPath());
        AppearanceManager manager(store, [] { return std::optional<bool>(); });
        int applied = 0;
        manager.setApplyHook([&](const Applied&) { ++applied; });
        QSignalSpy changed(&manager, &AppearanceManager::colorSchemeChanged);
        manager.setColorScheme(AppearanceManager::ColorScheme::dark);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.currentMode(), Mode::dark);
        QCOMPARE(applied, 0);
        QVERIFY(!store.contains(kKey));
        // The hook stayed silent through the change of scheme; an explicit call is what runs it.
        manager.applyAppearance();
        QCOMPARE(applied, 1);
    }
};

QTEST_GUILESS_MAIN(TestAppearanceManager)
#include "tst_appearance_manager.moc"
