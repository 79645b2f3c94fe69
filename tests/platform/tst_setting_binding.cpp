// Typed bindings over the settings store: every binding of a key follows every change.
#include <QSignalSpy>
#include <QTest>

#include "platform/setting_binding.h"
#include "settings_test_folder.h"

namespace {
const SettingKey<bool> kTranslucent{"Murmelot.window.translucent", false};
const SettingKey<qint64> kWidth{"Murmelot.sidebarWidth", 250};
}  // namespace

class TestSettingBinding : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;

private slots:
    void everyBindingOfAKeyFollowsEveryWriter() {
        SettingsStore store(m_folder.freshPath());
        SettingBinding<bool> first(store, kTranslucent);
        SettingBinding<bool> second(store, kTranslucent);
        // Bound to another key of the same store, so that a signal sent for every change, not just
        // for its own key's, would show up in its count.
        SettingBinding<qint64> other(store, kWidth);
        QSignalSpy firstChanged(&first, &SettingBindingBase::changed);
        QSignalSpy secondChanged(&second, &SettingBindingBase::changed);
        QSignalSpy otherChanged(&other, &SettingBindingBase::changed);
        QVERIFY(!first.value());
        QVERIFY(!first.isStored());

        // The counts are read straight after the call, with no turn of the event loop between, so
        // changed() has to arrive while setValue() is still running.
        QVERIFY(first.setValue(true));
        QCOMPARE(firstChanged.count(), 1);
        QCOMPARE(secondChanged.count(), 1);
        QVERIFY(second.value());
        QCOMPARE(otherChanged.count(), 0);

        // The same value again changes nothing.
        first.setValue(true);
        QCOMPARE(secondChanged.count(), 1);

        // Any other writer of the key reaches the bindings.
        store.setValue(kTranslucent.key(), false);
        QCOMPARE(firstChanged.count(), 2);
        QVERIFY(!second.value());

        // The stored false gives way to the default false, so value() reads the same before and
        // after. The signal is still expected, because isStored() changes.
        second.reset();
        QCOMPARE(firstChanged.count(), 3);
        QVERIFY(!first.isStored());
        QCOMPARE(other.value(), qint64(250));
    }

    void valueOfAnotherTypeReadsAsTheDefault() {
        SettingsStore store(m_folder.freshPath());
        // The store takes a string under this key. The typed read gives the default 250 until
        // setValue(300) replaces the text.
        store.setValue(kWidth.key(), QStringLiteral("wide"));
        SettingBinding<qint64> width(store, kWidth);
        QCOMPARE(width.value(), qint64(250));
        width.setValue(300);
        QCOMPARE(width.value(), qint64(300));
    }
};

QTEST_GUILESS_MAIN(TestSettingBinding)
#include "tst_setting_binding.moc"
