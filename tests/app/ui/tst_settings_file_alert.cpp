// A settings file refused whole at the start is told in the first window, not only on the
// console: an alert over the main window names where the file was set aside, says the
// application runs on its defaults and that nothing was deleted, in the interface language,
// once per start.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_services.h"
#include "app/ui/application_windows.h"
#include "app_test_rig.h"
#include "fake_alert_presenter.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"

class TestSettingsFileAlert : public QObject {
    Q_OBJECT

private slots:
    void refusedFileIsToldOnceInTheFirstWindow_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("why");
        const QString tooLargeEn = QStringLiteral("The settings file is larger than 32 MiB.");
        const QString tooLargeZh = QStringLiteral("设置文件超过 32 MiB 上限。");
        const QString unreadableEn = QStringLiteral("The settings file could not be read.");
        const QString unreadableZh = QStringLiteral("设置文件无法读取。");
        QTest::newRow("over the size bound, English")
            << QStringLiteral("oversized") << true << tooLargeEn;
        QTest::newRow("over the size bound, Chinese")
            << QStringLiteral("oversized") << false << tooLargeZh;
        QTest::newRow("unreadable, English") << QStringLiteral("garbage") << true << unreadableEn;
        QTest::newRow("unreadable, Chinese") << QStringLiteral("garbage") << false << unreadableZh;
        QTest::newRow("unknown format, English")
            << QStringLiteral("foreign") << true << unreadableEn;
    }
    void refusedFileIsToldOnceInTheFirstWindow() {
        QFETCH(QString, file);
        QFETCH(bool, english);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (file == QLatin1String("oversized"))
                QVERIFY(f.resize(SettingsStore::kMaxFileBytes + 1));
            else if (file == QLatin1String("garbage"))
                f.write("{ not json");
            else
                f.write(R"({"format":"another-program","values":{}})");
        }
        ConsoleCapture console;
        SettingsStore store(path);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.*")});
        QCOMPARE(aside.size(), 1);
        const QString asidePath = dir.filePath(aside.first());
        // The console line stays.
        QVERIFY(console.contains(QStringLiteral("已另存为 %1；本次以默认设置启动").arg(asidePath)));

        AppTestRig rig;
        AppServices& services =
            rig.build([&store](AppServices::Dependencies& d) { d.store = &store; });
        services.languageManager().setInterfaceLanguage(
            english ? LanguageManager::InterfaceLanguage::en
                    : LanguageManager::InterfaceLanguage::zh);
        FakeAlertPresenter alerts;
        {
            ApplicationWindows windows(services, &alerts);
            QVERIFY(alerts.presented.isEmpty());
            windows.showMainWindow();
            QCOMPARE(alerts.presented.size(), 1);
            const AlertPresenter::Alert alert = alerts.presented.first();
            QCOMPARE(alert.title, english ? QStringLiteral("Settings Were Not Loaded")
                                          : QStringLiteral("未载入设置"));
            QVERIFY2(alert.message.startsWith(why), qPrintable(alert.message));
            QVERIFY2(alert.message.contains(QLatin1Char('\n') + asidePath + QLatin1Char('\n')),
                     qPrintable(alert.message));
            QVERIFY2(alert.message.contains(english ? QStringLiteral("default settings")
                                                    : QStringLiteral("默认设置")),
                     qPrintable(alert.message));
            QVERIFY2(alert.message.contains(english ? QStringLiteral("Nothing was deleted")
                                                    : QStringLiteral("没有删除任何内容")),
                     qPrintable(alert.message));
            QCOMPARE(alert.buttonText, english ? QStringLiteral("OK") : QStringLiteral("确定"));

            // Once per start: not again when the main window is shown again.
            alerts.dismiss();
            windows.showMainWindow();
            windows.bringMainWindowToFront();
            QCOMPARE(alerts.presented.size(), 1);
        }
        rig.destroy();
    }

    // A start that loaded its file, or found none, tells nothing.
    void loadedFileIsNotTold() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        AppTestRig rig;
        AppServices& services =
            rig.build([&store](AppServices::Dependencies& d) { d.store = &store; });
        FakeAlertPresenter alerts;
        {
            ApplicationWindows windows(services, &alerts);
            windows.showMainWindow();
            QVERIFY(alerts.presented.isEmpty());
        }
        rig.destroy();
    }
};

QTEST_MAIN(TestSettingsFileAlert)
#include "tst_settings_file_alert.moc"
