// The first change of a stored record list after a start, through the composition root:
// - the records it did not change are not encoded again: each keeps the text it was read
//   from, even in a spelling this build would not write;
// - a record whose stored text only a lenient reader takes is written anew;
// - a rule of the one-action form, given a new step at each reading, is written with that
//   step, the rest of its stored text kept as it is (one whose sequence is null, anew);
// - the list written is standard JSON, and the next start shows what the run showed.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>
#include <functional>

#include "app_test_rig.h"
#include "automation/automation_manager.h"
#include "gesture/custom_gesture.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/json_text.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"

namespace {
using Change = std::function<void(AppServices&)>;
// The manager's list as this build encodes it.
using Shown = std::function<QByteArray(const AppServices&)>;

// The text this build writes for `object` with a space after its opening brace: standard
// JSON that reads back the same, in a spelling this build does not write.
QByteArray spaced(const QJsonObject& object) {
    // Dropping the compact text's own brace and putting "{ " in its place turns {"a":1} into {
    // "a":1}. The added space is what later lets a plain byte search tell a kept record from one
    // encoded again.
    return "{ " + QJsonDocument(object).toJson(QJsonDocument::Compact).mid(1);
}

// The list `records` are stored in, in the order given.
QByteArray listOf(const QByteArrayList& records) {
    // The records are joined as raw bytes and never parsed, so a spelling no encoder would write,
    // such as a raw tab, reaches the store unchanged.
    return '[' + records.join(',') + ']';
}

// Ids are random at each call, so a case must take its stored texts and the id it deletes from one
// and the same list.
QList<Channel> threeChannels() {
    QList<Channel> channels;
    for (const char* name : {"Stage", "Booth", "Floor"}) {
        Channel c;
        c.id = QUuid::createUuid();
        c.name = QString::fromLatin1(name);
        c.color = ChannelColor::green;
        channels.append(c);
    }
    return channels;
}

// The channel id is made up on the spot and names no channel the case stores; a groups row stores
// only the groups list.
QList<Group> threeGroups() {
    QList<Group> groups;
    for (const char* name : {"Crew", "Band", "Cast"}) {
        Group g = Group::blank();
        g.name = QString::fromLatin1(name);
        g.channelIds = {QUuid::createUuid()};
        groups.append(g);
    }
    return groups;
}

QList<Keyword> threeKeywords() {
    QList<Keyword> keywords;
    for (const char* text : {"standby", "go", "hold"}) {
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = QString::fromLatin1(text);
        keywords.append(k);
    }
    return keywords;
}

// Each step repeats the rule's own OSC address, host and port. The rule therefore still describes
// the same action when a row takes its actionSequence out to get the one-action form.
QList<AutomationRule> threeRules() {
    QList<AutomationRule> rules;
    for (const char* phrase : {"lights up", "lights down", "curtain"}) {
        AutomationRule r;
        r.id = QUuid::createUuid();
        r.triggerPhrase = QString::fromLatin1(phrase);
        r.oscAddress = QStringLiteral("/cue");
        r.oscHost = QStringLiteral("127.0.0.1");
        r.oscPort = 9000;
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.oscAddress = r.oscAddress;
        step.oscHost = r.oscHost;
        step.oscPort = r.oscPort;
        r.actionSequence = {step};
        rules.append(r);
    }
    return rules;
}

// The sample values 0.25 and 0.5 are exact in binary, so they come back from JSON text without
// rounding and the texts of two runs can be compared byte for byte.
QList<CustomGesture> threeGestures() {
    QList<CustomGesture> gestures;
    for (const char* name : {"Wave", "Fist", "Point"}) {
        CustomGesture g;
        g.id = QUuid::createUuid();
        g.name = QString::fromLatin1(name);
        g.phrase = g.name + QStringLiteral(" phrase");
        g.samples = {std::vector<float>(42, 0.25f), std::vector<float>(42, 0.5f)};
        gestures.append(g);
    }
    return gestures;
}

// A list that cannot be encoded shows as "none". If that happened both before and after the
// change, the two would be equal and the test's check that something changed would fail.
QByteArray channelsShown(const AppServices& services) {
    return ChannelManager::storedText(services.channelManager().channels()).value_or("none");
}

QByteArray groupsShown(const AppServices& services) {
    return ChannelManager::storedText(services.channelManager().groups());
}

QByteArray keywordsShown(const AppServices& services) {
    return KeywordManager::storedText(services.keywordManager().keywords()).value_or("none");
}

QByteArray rulesShown(const AppServices& services) {
    return AutomationManager::storedText(services.automationManager().rules()).value_or("none");
}

// Here the list is put together from the records' own toJson, in the order the manager gives them,
// and turned into text by StoredRecordList.
QByteArray gesturesShown(const AppServices& services) {
    QJsonArray array;
    for (const CustomGesture& g : services.gestureManager().customGestures())
        array.append(g.toJson());
    return StoredRecordList::text(array);
}
}  // namespace

// Test data columns travel as QVariant, which needs these types known to the meta-type system. The
// macro specializes a template, so it stands outside the unnamed namespace. Change and Shown must
// stay different function types, or the two declarations would specialize the same one twice.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Shown)

class TestStoredListsFirstChange : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each data row, so no row starts with the list the row before it
    // left in the store.
    void init() { AppTestRig::resetStore(); }

    // Each block makes three records, stores them in the spaced spelling and lists which of those
    // texts must survive one change. The values of a row are streamed in the order the columns are
    // added here, so a new column needs a value at the same place in every row.
    void theFirstChangeEncodesOnlyWhatItChanged_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArrayList>("records");  // as stored
        QTest::addColumn<Change>("change");
        QTest::addColumn<Shown>("shown");
        // Stored texts (or their starts) the written list holds as they are.
        QTest::addColumn<QByteArrayList>("kept");
        // For an edited or deleted record this proves that its old text did not stay in the list
        // beside the new state.
        QTest::addColumn<QByteArrayList>("gone");  // stored texts it does not hold

        {
            const QList<Channel> channels = threeChannels();
            // The result of toJson is dereferenced unchecked, so the sample channels must be ones
            // that can be encoded.
            QByteArrayList records;
            for (const Channel& c : channels)
                records.append(spaced(*c.toJson()));
            const QString key = ChannelManager::kChannels.key();
            QTest::newRow("channels: one edited")
                << key << records << Change([](AppServices& services) {
                       // Index 2 is the third stored record, so the row relies on the manager
                       // showing the list in stored order. The copy keeps its id and differs only
                       // in its name.
                       Channel c = services.channelManager().channels().at(2);
                       c.name = QStringLiteral("Edited");
                       services.channelManager().updateChannel(c);
                   })
                << Shown(channelsShown) << QByteArrayList{records[0], records[1]}
                << QByteArrayList{records[2]};
            // The middle record goes, so a kept text is needed from both sides of the gap, and the
            // list must still be joined correctly where the record was.
            QTest::newRow("channels: one deleted")
                << key << records << Change([id = channels.at(1).id](AppServices& services) {
                       services.channelManager().deleteChannel(id);
                   })
                << Shown(channelsShown) << QByteArrayList{records[0], records[2]}
                << QByteArrayList{records[1]};
            // A raw tab in a text: only a lenient reader takes it.
            QByteArrayList lenient = records;
            // The escape is C++, so the stored bytes hold a real tab inside a JSON string, where
            // the standard allows only an escaped one. This record is expected gone although the
            // change never touches it, while its neighbour lenient[1] must still be kept: one such
            // record does not cause the whole list to be encoded anew.
            lenient[0].replace("Stage", "Stage\tleft");
            QTest::newRow("channels: one that only a lenient reader takes, another edited")
                << key << lenient << Change([](AppServices& services) {
                       Channel c = services.channelManager().channels().at(2);
                       c.name = QStringLiteral("Edited");
                       services.channelManager().updateChannel(c);
                   })
                << Shown(channelsShown) << QByteArrayList{lenient[1]}
                << QByteArrayList{lenient[0], lenient[2]};
        }
        {
            // Groups live in the same manager as channels but under their own key, so they get
            // their own rows for the edit and the deletion.
            const QList<Group> groups = threeGroups();
            QByteArrayList records;
            for (const Group& g : groups)
                records.append(spaced(g.toJson()));
            const QString key = ChannelManager::kGroups.key();
            QTest::newRow("groups: one edited")
                << key << records << Change([](AppServices& services) {
                       Group g = services.channelManager().groups().at(2);
                       g.name = QStringLiteral("Edited");
                       services.channelManager().updateGroup(g);
                   })
                << Shown(groupsShown) << QByteArrayList{records[0], records[1]}
                << QByteArrayList{records[2]};
            QTest::newRow("groups: one deleted")
                << key << records << Change([id = groups.at(1).id](AppServices& services) {
                       services.channelManager().deleteGroup(id);
                   })
                << Shown(groupsShown) << QByteArrayList{records[0], records[2]}
                << QByteArrayList{records[1]};
        }
        {
            // As with the channels, the texts and the id captured for the deletion come from this
            // one list; a second call would give ids that match nothing stored.
            const QList<Keyword> keywords = threeKeywords();
            QByteArrayList records;
            for (const Keyword& k : keywords)
                records.append(spaced(*k.toJson()));
            const QString key = KeywordManager::kKeywords.key();
            QTest::newRow("keywords: one edited")
                << key << records << Change([](AppServices& services) {
                       Keyword k = services.keywordManager().keywords().at(2);
                       k.text = QStringLiteral("edited");
                       services.keywordManager().updateKeyword(k);
                   })
                << Shown(keywordsShown) << QByteArrayList{records[0], records[1]}
                << QByteArrayList{records[2]};
            QTest::newRow("keywords: one deleted")
                << key << records << Change([id = keywords.at(1).id](AppServices& services) {
                       services.keywordManager().deleteKeyword(id);
                   })
                << Shown(keywordsShown) << QByteArrayList{records[0], records[2]}
                << QByteArrayList{records[1]};
        }
        {
            const QList<AutomationRule> rules = threeRules();
            QByteArrayList records;
            for (const AutomationRule& r : rules)
                records.append(spaced(*r.toJson()));
            const QString key = AutomationManager::kRules.key();
            // Shared by the four rows that edit a rule. It changes the name of the third rule, so
            // in each of them the third stored text is among those expected gone.
            const Change editLast = [](AppServices& services) {
                AutomationRule r = services.automationManager().rules().at(2);
                r.name = QStringLiteral("Edited");
                services.automationManager().updateRule(r);
            };
            QTest::newRow("rules: one edited")
                << key << records << editLast << Shown(rulesShown)
                << QByteArrayList{records[0], records[1]} << QByteArrayList{records[2]};
            // The rule is captured whole because deleteRule takes a rule and not an id. It is the
            // one made here, not the one the manager read.
            QTest::newRow("rules: one deleted")
                << key << records << Change([rule = rules.at(1)](AppServices& services) {
                       services.automationManager().deleteRule(rule);
                   })
                << Shown(rulesShown) << QByteArrayList{records[0], records[2]}
                << QByteArrayList{records[1]};
            // Without the sequence, only the rule's own address, host and port are left to
            // describe its action.
            QJsonObject oneAction = *rules.at(0).toJson();
            oneAction.remove(QStringLiteral("actionSequence"));
            QByteArrayList older = records;
            older[0] = spaced(oneAction);
            // The first text is expected gone although another rule is edited: the step made for
            // it at reading is added before its closing brace, so the complete old text, brace
            // included, is no longer found.
            QTest::newRow("rules: one of the one-action form, another edited")
                << key << older << editLast << Shown(rulesShown) << QByteArrayList{older[1]}
                << QByteArrayList{older[0], older[2]};
            // Each kept up to its closing brace, where its step's text goes.
            QByteArrayList allOneAction;
            // The start of each text without its last byte: { "a":1} gives { "a":1, which is still
            // found when the written record goes on with a comma and the sequence.
            QByteArrayList members;
            for (const AutomationRule& r : rules) {
                QJsonObject object = *r.toJson();
                object.remove(QStringLiteral("actionSequence"));
                allOneAction.append(spaced(object));
                members.append(allOneAction.last().chopped(1));
            }
            // Rules 0 and 1 must show both halves: their start is kept, yet their complete text is
            // gone because the step follows the last old member. Of the edited rule not even the
            // start may remain, since it is encoded anew without the space after its brace.
            QTest::newRow("rules: every one of the one-action form, one edited")
                << key << allOneAction << editLast << Shown(rulesShown)
                << QByteArrayList{members[0], members[1]}
                << QByteArrayList{allOneAction[0], allOneAction[1], members[2]};
            // The captured rule still has the step made by threeRules, which the stored text
            // lacks, so the loaded rule has a different one. The row therefore also needs
            // deleteRule to find its rule without comparing sequences. Rules 0 and 2 gain their
            // steps in the same write.
            QTest::newRow("rules: every one of the one-action form, one deleted")
                << key << allOneAction << Change([rule = rules.at(1)](AppServices& services) {
                       services.automationManager().deleteRule(rule);
                   })
                << Shown(rulesShown) << QByteArrayList{members[0], members[2]}
                << QByteArrayList{allOneAction[0], allOneAction[2], members[1]};
            // Here the member exists with the value null. Adding a sequence at the end, as for the
            // one-action form, would give the object that name twice, so this record is expected
            // to be written anew.
            QJsonObject nullSequence = *rules.at(0).toJson();
            nullSequence.insert(QStringLiteral("actionSequence"), QJsonValue::Null);
            QByteArrayList withNull = records;
            withNull[0] = spaced(nullSequence);
            QTest::newRow("rules: one whose sequence is null, another edited")
                << key << withNull << editLast << Shown(rulesShown) << QByteArrayList{withNull[1]}
                << QByteArrayList{withNull[0], withNull[2]};
        }
        {
            // A gesture's toJson gives a JSON value, hence the toObject before spacing it. The
            // nested sample arrays are part of the text that has to survive byte for byte.
            const QList<CustomGesture> gestures = threeGestures();
            QByteArrayList records;
            for (const CustomGesture& g : gestures)
                records.append(spaced(g.toJson().toObject()));
            QTest::newRow("gestures: one deleted")
                << GestureMessageManager::kCustomGestures.key() << records
                << Change([id = gestures.at(1).id](AppServices& services) {
                       services.gestureManager().deleteCustomGesture(id);
                   })
                << Shown(gesturesShown) << QByteArrayList{records[0], records[2]}
                << QByteArrayList{records[1]};
        }
    }
    // One row goes through two starts on the same store: the first reads the prepared list and
    // changes it, the second reads what the first wrote.
    void theFirstChangeEncodesOnlyWhatItChanged() {
        QFETCH(QString, key);
        QFETCH(QByteArrayList, records);
        QFETCH(Change, change);
        QFETCH(Shown, shown);
        QFETCH(QByteArrayList, kept);
        QFETCH(QByteArrayList, gone);
        SettingsStore& store = AppTestRig::store();
        // The list has to be in the store before the rig builds the services, since it stands for
        // what an earlier run left behind.
        QVERIFY(store.setValue(key, listOf(records)));
        QByteArray shownByTheRun;
        {
            // The block destroys the rig before the store is read below, so a write made as late
            // as the services' destruction is included.
            AppTestRig rig;
            AppServices& services = rig.build();
            const QByteArray before = shown(services);
            change(services);
            shownByTheRun = shown(services);
            // Stops a row whose change found no record to act on; the comparison after the next
            // start would otherwise pass on an unchanged list.
            QVERIFY(shownByTheRun != before);
        }
        // An absent value becomes empty bytes, which contain none of the kept texts, so a list
        // that was never stored cannot pass.
        const QByteArray written = store.dataValue(key).value_or(QByteArray());
        QVERIFY2(JsonText::isStandard(written), written.constData());
        // The search is by bytes and not by meaning. Kept texts begin with "{ ", so a record that
        // was encoded again with equal content does not match.
        for (const QByteArray& text : kept)
            QVERIFY2(written.contains(text),
                     qPrintable(QStringLiteral("%1\nnot kept in\n%2")
                                    .arg(QString::fromUtf8(text), QString::fromUtf8(written))));
        for (const QByteArray& text : gone)
            QVERIFY2(!written.contains(text), text.constData());
        // A second start on the same store. For rules of the one-action form this holds only if
        // the step made at the first reading was really stored: a step made afresh would have a
        // new id and show differently.
        AppTestRig next;
        QCOMPARE(shown(next.build()), shownByTheRun);
    }
};

QTEST_MAIN(TestStoredListsFirstChange)
#include "tst_stored_lists_first_change.moc"
