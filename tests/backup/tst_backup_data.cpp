/*
 * Checks how BackupData turns into JSON bytes and back, without building a manager or touching a
 * settings file. Most input starts as sample(), is encoded, changed as a JSON object by an Edit,
 * and written again as bytes for decode. Accepted files are compared member by member, refused
 * ones by error domain, code and a piece of the description. The bool handed to encode and decode
 * picks the language of that description: true for English, false for Chinese.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>

#include "automation/automation_manager.h"
#include "backup/backup_data.h"
#include "backup_test_rig.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"

using namespace backup_test;

namespace {

using Edit = std::function<void(QJsonObject&)>;

// Covers both states of an optional: the first channel has an abbreviation and the second has
// none, and the translation locale stays unset. Other tests rely on this shape, such as the two
// channels behind an expected count of 2 or an error at channels[1]. Ids differ between calls, so
// compare a decoded backup with the very sample that was encoded.
BackupData sample() {
    BackupData data;
    data.backupDate = clockOrigin();
    const Channel stage = channel(QStringLiteral("Stage"), QStringLiteral("SL"));
    data.channels = {stage, channel(QStringLiteral("Booth"))};
    data.groups = {group(QStringLiteral("Crew"), {stage.id})};
    data.keywords = {keyword(QStringLiteral("go"))};
    data.globalRecognitionLocale = QStringLiteral("ja-JP");
    data.automationRules = {rule(QStringLiteral("standby"))};
    data.appearanceMode = AppearanceManager::AppearanceMode::dark;
    return data;
}

// A failed encoding would end here as an empty object, since the empty bytes do not parse.
QJsonObject sampleObject() {
    const std::optional<QByteArray> bytes = sample().encode(false, nullptr);
    return QJsonDocument::fromJson(bytes.value_or(QByteArray())).object();
}

// Works on the JSON rather than on BackupData, so an edit can produce members, types and values
// that the struct itself could not hold.
QByteArray edited(const Edit& edit) {
    QJsonObject object = sampleObject();
    edit(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Replaces the member if it is there and adds it if not, which serves both the "version" and the
// "comment" rows. The closure keeps only the pointer to the key, so pass a string literal or
// something else that outlives the Edit.
Edit setMember(const char* key, const QJsonValue& value) {
    return [key, value](QJsonObject& o) { o.insert(QLatin1String(key), value); };
}

Edit removeMember(const char* key) {
    return [key](QJsonObject& o) { o.remove(QLatin1String(key)); };
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs before its
// namesake and fills the table; the namesake then runs once per row and reads the columns with
// QFETCH, by name and exact type.
class TestBackupData : public QObject {
    Q_OBJECT

private slots:
    void writtenMembersAreSortedAndDateIsWholeSecondsUTC() {
        BackupData data = sample();
        // With 999 ms added, the expected text below still ends in 06:07:09Z: the fraction is cut
        // off, as rounding would give 06:07:10Z.
        data.backupDate = clockOrigin().addMSecs(999);
        const QByteArray bytes = data.encode(false, nullptr).value();
        const QString text = QString::fromUtf8(bytes);
        const QStringList order = {
            "appearanceMode",          "automationRules", "backupDate", "channels",
            "globalRecognitionLocale", "groups",          "keywords",   "version"};
        // One comparison catches both faults. A missing key gives -1, which is never greater than
        // last, even at the start when last is -1; a key out of order gives a position before the
        // previous one.
        qsizetype last = -1;
        for (const QString& key : order) {
            const qsizetype at = text.indexOf(QLatin1Char('"') + key + QStringLiteral("\":"));
            QVERIFY2(at > last, qPrintable(key));
            last = at;
        }
        QVERIFY(!text.contains(QStringLiteral("globalTranslationLocale")));
        QVERIFY(text.contains(QStringLiteral("\"backupDate\": \"2024-03-05T06:07:09Z\"")));
        QVERIFY(text.contains(QStringLiteral("\"version\": \"1.0\"")));
        QVERIFY(text.contains(QStringLiteral("\"appearanceMode\": \"dark\"")));
        // Pretty-printed: one member per line.
        QVERIFY(bytes.count('\n') > 20);
        // Element records are sorted as well.
        const qsizetype channels = text.indexOf(QStringLiteral("\"channels\""));
        // Both searches start at the channels key, which keeps the automation rules, written
        // earlier in the text, out of the result. The check for abbreviation >= 0 matters because
        // a missing member gives -1, which would pass as smaller than name.
        const qsizetype abbreviation = text.indexOf(QStringLiteral("\"abbreviation\""), channels);
        const qsizetype name = text.indexOf(QStringLiteral("\"name\""), channels);
        QVERIFY(abbreviation >= 0 && abbreviation < name);
    }

    void roundTripKeepsEveryMember() {
        BackupData data = sample();
        // The sample leaves this locale unset, so it is filled here to send every member through
        // the round trip.
        data.globalTranslationLocale = QStringLiteral("en-US");
        MurmelotError error;
        const std::optional<BackupData> read =
            BackupData::decode(data.encode(false, nullptr).value(), false, &error);
        QVERIFY2(read, qPrintable(error.description));
        QCOMPARE(read->version, data.version);
        QCOMPARE(read->backupDate, data.backupDate);
        QCOMPARE(read->channels, data.channels);
        QCOMPARE(read->groups, data.groups);
        QCOMPARE(read->keywords, data.keywords);
        QCOMPARE(read->globalRecognitionLocale, data.globalRecognitionLocale);
        QCOMPARE(read->globalTranslationLocale, data.globalTranslationLocale);
        QCOMPARE(json(read->automationRules), json(data.automationRules));
        QCOMPARE(read->appearanceMode, data.appearanceMode);
    }

    // Texts that open with U+FEFF (pasted from a file saved with a byte-order mark) are
    // restored as they were: as this version writes them (escaped), as an earlier one wrote
    // them (raw), and in a file an editor saved with a byte-order mark of its own.
    void textsOpenedByAByteOrderMarkComeBack_data() {
        QTest::addColumn<QString>("written");
        QTest::newRow("escaped") << QStringLiteral("escaped");
        QTest::newRow("raw") << QStringLiteral("raw");
        QTest::newRow("raw, in a file opened by a byte-order mark") << QStringLiteral("marked");
    }
    void textsOpenedByAByteOrderMarkComeBack() {
        QFETCH(QString, written);
        const QString mark(QChar(0xFEFF));
        BackupData data = sample();
        // The abbreviation consists of the mark alone, so a reader that strips marks from texts
        // would turn it into an empty one.
        data.channels = {channel(mark + QStringLiteral("Stage"), mark)};
        data.groups = {group(mark + QStringLiteral("Crew"), {data.channels.first().id})};
        data.keywords = {keyword(mark + QStringLiteral("go"))};
        QByteArray bytes = data.encode(false, nullptr).value();
        // Makes sure the escape is really there. Without it the replacement below would change
        // nothing, and the raw rows would pass without testing raw marks.
        QVERIFY(bytes.contains("\\ufeff"));
        // EF BB BF is U+FEFF in UTF-8. In the "marked" row one more is put before the opening
        // brace, so decode has to skip that one and still keep those inside the texts.
        if (written != QLatin1String("escaped"))
            bytes.replace("\\ufeff", "\xEF\xBB\xBF");
        if (written == QLatin1String("marked"))
            bytes.prepend("\xEF\xBB\xBF");
        MurmelotError error;
        const std::optional<BackupData> read = BackupData::decode(bytes, false, &error);
        QVERIFY2(read, qPrintable(error.description));
        QCOMPARE(read->channels, data.channels);
        QCOMPARE(read->groups, data.groups);
        QCOMPARE(read->keywords, data.keywords);
    }

    // What decode tolerates: a version other than its own, which is kept as read, a member it does
    // not know, null for the optional translation locale, and lists without records. The channel
    // count is the sample's 2, except where the lists are emptied.
    void readsWhatAnyWriterMayWrite_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("hasTranslation");
        QTest::addColumn<int>("channels");
        QTest::newRow("other version") << edited(setMember("version", "9")) << "9" << false << 2;
        QTest::newRow("extra member")
            << edited(setMember("comment", QJsonObject{{"x", 1}})) << "1.0" << false << 2;
        QTest::newRow("translation null")
            << edited(setMember("globalTranslationLocale", QJsonValue::Null)) << "1.0" << false
            << 2;
        QTest::newRow("translation set")
            << edited(setMember("globalTranslationLocale", "en-US")) << "1.0" << true << 2;
        QTest::newRow("empty lists") << edited([](QJsonObject& o) {
            for (const char* key : {"channels", "groups", "keywords", "automationRules"})
                o.insert(QLatin1String(key), QJsonArray());
        }) << "1.0" << false << 0;
    }
    void readsWhatAnyWriterMayWrite() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, version);
        QFETCH(bool, hasTranslation);
        QFETCH(int, channels);
        MurmelotError error;
        const std::optional<BackupData> data = BackupData::decode(bytes, false, &error);
        QVERIFY2(data, qPrintable(error.description));
        QCOMPARE(data->version, version);
        QCOMPARE(data->globalTranslationLocale.has_value(), hasTranslation);
        QCOMPARE(data->channels.size(), channels);
        // No row edits the date, so it must come back unchanged in each.
        QCOMPARE(data->backupDate, clockOrigin());
    }

    // Each row breaks one thing and names the error code and the part of the description that
    // leads to the faulty place. A required member that is absent, null or of the wrong type gives
    // three different codes: keyNotFound, valueNotFound and typeMismatch.
    void refusesIncompleteOrMalformedFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("mentions");
        const auto date = [](const char* text) { return edited(setMember("backupDate", text)); };
        QTest::newRow("no rules") << edited(removeMember("automationRules"))
                                  << int(BackupData::keyNotFound) << "automationRules";
        QTest::newRow("no version")
            << edited(removeMember("version")) << int(BackupData::keyNotFound) << "version";
        QTest::newRow("null channels") << edited(setMember("channels", QJsonValue::Null))
                                       << int(BackupData::valueNotFound) << "channels";
        QTest::newRow("groups not a list") << edited(setMember("groups", QJsonObject()))
                                           << int(BackupData::typeMismatch) << "groups";
        QTest::newRow("fraction") << date("2024-03-05T06:07:09.5Z")
                                  << int(BackupData::dataCorrupted) << "backupDate";
        // 14:07:09+08:00 is the same instant as 06:07:09Z, yet it is refused: only the form ending
        // in Z with whole seconds is accepted.
        QTest::newRow("offset") << date("2024-03-05T14:07:09+08:00")
                                << int(BackupData::dataCorrupted) << "backupDate";
        QTest::newRow("blank for T")
            << date("2024-03-05 06:07:09Z") << int(BackupData::dataCorrupted) << "backupDate";
        QTest::newRow("no seconds")
            << date("2024-03-05T06:07Z") << int(BackupData::dataCorrupted) << "backupDate";
        QTest::newRow("month 13") << date("2024-13-05T06:07:09Z") << int(BackupData::dataCorrupted)
                                  << "backupDate";
        // A number is a wrong type, while the malformed texts above have the right type and a bad
        // value, hence the different code.
        QTest::newRow("date as number") << edited(setMember("backupDate", 731311629))
                                        << int(BackupData::typeMismatch) << "backupDate";
        QTest::newRow("mode auto") << edited(setMember("appearanceMode", "auto"))
                                   << int(BackupData::dataCorrupted) << "appearanceMode";
        QTest::newRow("translation number")
            << edited(setMember("globalTranslationLocale", 3)) << int(BackupData::typeMismatch)
            << "globalTranslationLocale";
        // Breaks the record at index 1 (held in "first"), so the description has to carry a real
        // index and not a constant 0. Qt's JSON arrays and objects are values: each level is
        // copied out, changed and put back, and leaving out one step would leave the file valid.
        QTest::newRow("bad channel") << edited([](QJsonObject& o) {
            QJsonArray list = o.value("channels").toArray();
            QJsonObject first = list.at(1).toObject();
            first.insert("id", "not-a-uuid");
            list.replace(1, first);
            o.insert("channels", list);
        }) << int(BackupData::dataCorrupted)
                                     << "channels[1]";
        // The fault sits three levels down, and the description must give the whole path to it.
        // The copies are written back from the inside out: step, steps, rule, rules.
        QTest::newRow("bad rule step") << edited([](QJsonObject& o) {
            QJsonArray rules = o.value("automationRules").toArray();
            QJsonObject rule = rules.at(0).toObject();
            QJsonArray steps = rule.value("actionSequence").toArray();
            QJsonObject step = steps.at(0).toObject();
            step.insert("delayMs", "soon");
            steps.replace(0, step);
            rule.insert("actionSequence", steps);
            rules.replace(0, rule);
            o.insert("automationRules", rules);
        }) << int(BackupData::dataCorrupted)
                                       << "automationRules[0].actionSequence[0].delayMs";
        // Lists one record past their bound (copies of the sample's first record).
        const auto oneTooMany = [](const char* key, qsizetype bound) {
            return edited([key, bound](QJsonObject& o) {
                const QJsonValue first = o.value(QLatin1String(key)).toArray().at(0);
                QJsonArray list;
                // The <= gives bound + 1 records: with a bound of 10000, i runs from 0 to 10000
                // and appends 10001. All copies share one id, so the expected code also shows that
                // the count is reported rather than the repetition.
                for (qsizetype i = 0; i <= bound; ++i)
                    list.append(first);
                o.insert(QLatin1String(key), list);
            });
        };
        // The text holds the number itself, so a change of kMaxChannels needs a change here too.
        QTest::newRow("too many channels")
            << oneTooMany("channels", ChannelManager::kMaxChannels)
            << int(BackupData::tooManyRecords) << "\"channels\" holds 10001 records";
        QTest::newRow("too many groups") << oneTooMany("groups", ChannelManager::kMaxGroups)
                                         << int(BackupData::tooManyRecords) << "groups";
        QTest::newRow("too many keywords") << oneTooMany("keywords", KeywordManager::kMaxKeywords)
                                           << int(BackupData::tooManyRecords) << "keywords";
        QTest::newRow("too many rules")
            << oneTooMany("automationRules", AutomationManager::kMaxRules)
            << int(BackupData::tooManyRecords) << "automationRules";
        // The bound on a group's members is separate from the one on the number of groups: here a
        // single group lists the same channel 10001 times.
        QTest::newRow("group with too many members") << edited([](QJsonObject& o) {
            QJsonArray groups = o.value("groups").toArray();
            QJsonObject first = groups.at(0).toObject();
            const QJsonValue id = first.value("channelIds").toArray().at(0);
            QJsonArray ids;
            for (qsizetype i = 0; i <= ChannelManager::kMaxGroupMembers; ++i)
                ids.append(id);
            first.insert("channelIds", ids);
            groups.replace(0, first);
            o.insert("groups", groups);
        }) << int(BackupData::tooManyRecords) << "groups[0] lists 10001 channels";
        QTest::newRow("not JSON") << QByteArray("{\"version\": ") << int(BackupData::notJSON)
                                  << "JSON";
        // Valid JSON, but refused with the same code as broken text, because the top level has to
        // be an object.
        QTest::newRow("array") << QByteArray("[]") << int(BackupData::notJSON) << "JSON";
    }
    void refusesIncompleteOrMalformedFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        QFETCH(QString, mentions);
        MurmelotError error;
        // Decodes in English, since the fragments in the table, such as "holds 10001 records", are
        // English.
        QVERIFY(!BackupData::decode(bytes, true, &error));
        QCOMPARE(error.domain, QString::fromLatin1(BackupData::kDomain));
        QCOMPARE(error.code, code);
        QVERIFY2(error.description.contains(mentions), qPrintable(error.description));
    }

    // The same bytes are decoded twice, so only the language flag can make the difference. The
    // member's name stays untranslated in both.
    void descriptionsFollowTheInterfaceLanguage() {
        const QByteArray bytes = edited(removeMember("keywords"));
        MurmelotError english, chinese;
        QVERIFY(!BackupData::decode(bytes, true, &english));
        QVERIFY(!BackupData::decode(bytes, false, &chinese));
        QCOMPARE(english.description, QStringLiteral("missing member \"keywords\""));
        QCOMPARE(chinese.description, QStringLiteral("缺少成员 \"keywords\""));
    }

    // Compares the whole sentence, where the table above looks for a fragment: both the count
    // found, 10001, and the limit, 10000, must appear in each language.
    void boundDescriptionsFollowTheInterfaceLanguage() {
        const QByteArray bytes = edited([](QJsonObject& o) {
            QJsonArray list;
            for (qsizetype i = 0; i <= ChannelManager::kMaxChannels; ++i)
                list.append(o.value("channels").toArray().at(0));
            o.insert("channels", list);
        });
        MurmelotError english, chinese;
        QVERIFY(!BackupData::decode(bytes, true, &english));
        QVERIFY(!BackupData::decode(bytes, false, &chinese));
        QCOMPARE(english.description,
                 QStringLiteral("\"channels\" holds 10001 records; at most 10000 are accepted"));
        QCOMPARE(chinese.description,
                 QStringLiteral("\"channels\" 含 10001 条记录，最多接受 10000 条"));
    }

    void aNumberJSONCannotCarryFailsTheWrite() {
        BackupData data = sample();
        // JSON has no infinity, and Qt would write null in its place. Encoding has to fail instead
        // and name the record, here the second channel.
        data.channels[1].noiseGateThreshold = std::numeric_limits<double>::infinity();
        MurmelotError error;
        QVERIFY(!data.encode(true, &error));
        QCOMPARE(error.code, int(BackupData::notEncodable));
        QVERIFY(error.description.contains(QStringLiteral("channels[1]")));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBackupData)
#include "tst_backup_data.moc"
