// The built program tells over its first main window what its start set aside: the program
// as the operator starts it (its own composition root and windows), with a settings file that
// holds a group over its member bound, or a settings file over the size bound. One alert, over
// the main window, in the interface language, naming where the bytes went.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/settings_store.h"
#include "private_session.h"
#include "stored_groups_text.h"

class TestStartAlertE2E : public QObject {
    Q_OBJECT

private slots:
    void startAlertIsShownOverTheFirstMainWindow_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");  // {aside}: the file the bytes went to
        QTest::addColumn<QString>("asideName");
        QTest::newRow("a group over its member bound, English")
            << QStringLiteral("group") << QStringLiteral("en")
            << QStringLiteral("Some Settings Were Not Loaded")
            << QStringLiteral(
                   "Record 2 of the stored groups is larger than Murmelot accepts and "
                   "was not loaded; the other groups were loaded. The data of record 2 was "
                   "set aside as:\n{aside}")
            << QStringLiteral("settings.json.com.murmelot.groups.unreadable-*");
        QTest::newRow("a group over its member bound, Chinese")
            << QStringLiteral("group") << QStringLiteral("zh") << QStringLiteral("部分设置未载入")
            << QStringLiteral(
                   "已保存的分组中第 2 条记录超出上限，未载入；其余分组已载入。第 2 条记录"
                   "的数据已另存为：\n{aside}")
            << QStringLiteral("settings.json.com.murmelot.groups.unreadable-*");
        QTest::newRow("a settings file over the size bound")
            << QStringLiteral("oversized") << QString() << QStringLiteral("未载入设置")
            << QStringLiteral(
                   "设置文件超过 32 MiB 上限。该文件已另存为：\n{aside}\n\nMurmelot "
                   "正以默认设置运行。没有删除任何内容：原来的设置仍在该文件中。")
            << QStringLiteral("settings.json.unreadable-*");
    }
    void startAlertIsShownOverTheFirstMainWindow() {
        QFETCH(QString, settings);
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, asideName);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString folder = home.filePath(QStringLiteral("config/Murmelot"));
        const QString path = folder + QStringLiteral("/settings.json");
        QVERIFY(QDir().mkpath(folder));
        if (settings == QLatin1String("oversized")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(SettingsStore::kMaxFileBytes + 1));
        } else {
            SettingsStore store(path);
            store.setValue(QStringLiteral("com.murmelot.groups"), storedGroupsText({2, 10001}));
            store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), language);
        }

        QProcess app;
        app.setProcessEnvironment(privateSessionEnvironment(home.path()));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(ALERT_DRIVER_BINARY), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QVERIFY2(app.waitForFinished(60000), "still running 60 s after its start");
        const QString output = QString::fromUtf8(app.readAll());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, qPrintable(output));

        const QStringList aside = QDir(folder).entryList({asideName}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        const QString expected = QStringLiteral("driver: alert over the main window:\n") + title +
                                 QLatin1Char('\n') +
                                 QString(text).replace(QStringLiteral("{aside}"),
                                                       folder + QLatin1Char('/') + aside.first()) +
                                 QStringLiteral("\ndriver: end of alert\n");
        QVERIFY2(output.contains(expected), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("driver: 1 alerts over the main window")),
                 qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestStartAlertE2E)
#include "tst_start_alert_e2e.moc"
