#include <QTemporaryDir>
#include <QTest>

#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"

class TestTextHelpers : public QObject {
    Q_OBJECT

private slots:
    void uuidIsWrittenUpperCaseWithoutBraces() {
        const QUuid uuid =
            QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
        QCOMPARE(uuidString(uuid), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        const QString fresh = newUuidString();
        QCOMPARE(fresh, fresh.toUpper());
        QCOMPARE(parseUuid(fresh), std::optional<QUuid>(QUuid::fromString(fresh)));
    }

    void uuidIsReadInAnyCaseOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E") << true;
        QTest::newRow("lower") << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e") << true;
        QTest::newRow("mixed") << QStringLiteral("0f8FAD5b-d9cb-469F-a165-70867728950e") << true;
        QTest::newRow("braces") << QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")
                                << false;
        QTest::newRow("no dashes") << QStringLiteral("0f8fad5bd9cb469fa16570867728950e") << false;
        QTest::newRow("trailing text")
            << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e0") << false;
        QTest::newRow("not hex") << QStringLiteral("0g8fad5b-d9cb-469f-a165-70867728950e") << false;
        QTest::newRow("dash misplaced")
            << QStringLiteral("0f8fad5bd-9cb-469f-a165-70867728950e") << false;
        QTest::newRow("full-width digit")
            << QStringLiteral("０f8fad5b-d9cb-469f-a165-70867728950e") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void uuidIsReadInAnyCaseOnly() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = parseUuid(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(uuidString(*parsed), text.toUpper());
    }

    void englishOnlyForExactlyEn_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << QVariant(QStringLiteral("en")) << QStringLiteral("Settings");
        QTest::newRow("zh") << QVariant(QStringLiteral("zh")) << QStringLiteral("设置");
        QTest::newRow("EN") << QVariant(QStringLiteral("EN")) << QStringLiteral("设置");
        QTest::newRow("en-US") << QVariant(QStringLiteral("en-US")) << QStringLiteral("设置");
        QTest::newRow("missing") << QVariant() << QStringLiteral("设置");
        QTest::newRow("data holding en") << QVariant(QByteArray("en")) << QStringLiteral("设置");
    }
    void englishOnlyForExactlyEn() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("s.json")));
        if (stored.isValid())
            store.setValue(InterfaceText::kLanguage.key(), stored);
        QCOMPARE(InterfaceText::pick(QStringLiteral("Settings"), QStringLiteral("设置"), store),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_text_helpers.moc"
