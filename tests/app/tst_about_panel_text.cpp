// The version line and texts of the About panel.
#include <QTest>

#include "app/about_panel_text.h"

// Checks the panel's texts in both languages, with expected strings written out in full, so a
// change of wording has to be made here too.
class TestAboutPanelText : public QObject {
    Q_OBJECT

private slots:
    void versionLine_data() {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("line");
        const auto v = std::optional<QString>("0.1.0");
        const auto b = std::optional<QString>("42");
        const auto none = std::optional<QString>();
        QTest::newRow("en") << v << b << true << "Version 0.1.0 (42)";
        // The Chinese line uses full-width brackets and no space before them.
        QTest::newRow("zh") << v << b << false << "版本 0.1.0（42）";
        QTest::newRow("no build") << v << none << true << "Version 0.1.0";
        // An empty build counts as a missing one: the brackets are left out rather than shown
        // empty.
        QTest::newRow("empty build") << v << std::optional<QString>("") << false << "版本 0.1.0";
        QTest::newRow("no version") << none << none << true << "Version —";
        // A missing version becomes a dash, and the build number is still shown after it.
        QTest::newRow("no version, build") << none << b << true << "Version — (42)";
    }

    void versionLine() {
        QFETCH(std::optional<QString>, version);
        QFETCH(std::optional<QString>, build);
        QFETCH(bool, english);
        QFETCH(QString, line);
        QCOMPARE(AboutPanelText::versionLine(version, build, english), line);
    }

    void thisBuildCarriesTheProjectVersion() {
        // The number is written out, so this case has to change together with the version that
        // applicationVersion() reports.
        QCOMPARE(AboutPanelText::applicationVersion(), std::optional<QString>("0.1.0"));
        // Only the beginning is compared, because a build number may follow.
        QVERIFY(AboutPanelText::versionLine(true).startsWith(QStringLiteral("Version 0.1.0")));
    }

    void textsFollowTheLanguage() {
        QCOMPARE(AboutPanelText::title(true), QStringLiteral("About Murmelot"));
        QCOMPARE(AboutPanelText::title(false), QStringLiteral("关于 Murmelot"));
        QVERIFY(AboutPanelText::description(true).contains(QStringLiteral("Linux app")));
        QVERIFY(AboutPanelText::description(false).contains(QStringLiteral("Linux 上的")));
        QCOMPARE(AboutPanelText::productName(), QStringLiteral("Murmelot"));
    }
};

QTEST_GUILESS_MAIN(TestAboutPanelText)
#include "tst_about_panel_text.moc"
