/*
 * Tests what happens to channels, groups and keywords when they are copied or saved from an
 * editor. Each test works on its own settings file through real managers: it stores records, loads
 * one into an editor state, changes fields, saves, and reads the record back from the manager.
 * Several tests change or delete the record between load and save, because a save combines the
 * editor's own fields with whatever the store holds at that moment. The later tables fill the
 * lists to their bounds and check that a refused save leaves both the store and the edits as they
 * were.
 */
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "management/duplication.h"
#include "management/group_channel_choice_model.h"
#include "management/group_editor_state.h"
#include "management/keyword_editor_state.h"
#include "management/management_texts.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/standard_colors.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

// These types appear as table columns, and QtTest keeps its cells as QVariant.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<ChannelManager::Refusal>)
using GroupEdit = std::function<void(GroupEditorState&, const QUuid&)>;
// Lets a table row carry code: each row brings the edit and the step that undoes it, called with
// the editor and the id of the loaded member.
Q_DECLARE_METATYPE(GroupEdit)

namespace {
// Gives each record its own id. The managers and editors find records by id, so two helpers'
// results never stand for the same record.
Channel makeChannel(const QString& name) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    return c;
}

// The ids are taken as given; repeated ids and ids without a channel are allowed, and several
// tests depend on that.
Group makeGroup(const QString& name, QList<QUuid> ids) {
    Group g;
    g.id = QUuid::createUuid();
    g.name = name;
    g.channelIds = std::move(ids);
    return g;
}

Keyword makeKeyword(const QString& text) {
    Keyword k;
    k.id = QUuid::createUuid();
    k.text = text;
    return k;
}

// Real stores on a fresh settings file.
struct Stores {
    // The order of the members matters: the settings are constructed before the two managers that
    // are built on them, and destroyed after them.
    explicit Stores(const QString& path) : settings(path), channels(settings), keywords(settings) {}
    SettingsStore settings;
    ChannelManager channels;
    KeywordManager keywords;
};
}  // namespace

class TestManagementRecords : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;
    // Every call uses a new path, so no record from another test or table row counts towards a
    // list.
    std::unique_ptr<Stores> fresh() { return std::make_unique<Stores>(m_folder.freshPath()); }

private slots:
    // Copies: a fresh id, the suffix of the language, everything else kept; channels and
    // keywords carry their display colour as explicit components.
    void channelCopyKeepsRouteAndNamedColourAsComponents() {
        Channel desk = makeChannel(QStringLiteral("Desk"));
        desk.abbreviation = QStringLiteral("D");
        desk.audioDeviceUID = QStringLiteral("alsa_input.usb");
        desk.audioInputChannel = 3;
        desk.color = ChannelColor::blue;

        // The flag picks the language of the suffix: false gives the Chinese one, true gives "
        // Copy".
        const Channel copy = channelCopy(desk, false);
        QVERIFY(copy.id != desk.id && !copy.id.isNull());
        QCOMPARE(copy.name, QStringLiteral("Desk 副本"));
        QCOMPARE(copy.abbreviation, desk.abbreviation);
        QCOMPARE(copy.audioDeviceUID, desk.audioDeviceUID);
        QCOMPARE(copy.audioInputChannel, desk.audioInputChannel);
        // The named colour stays next to the new components, and both describe the same blue, so
        // the copy looks like its original.
        QCOMPARE(copy.color, ChannelColor::blue);
        QCOMPARE(copy.customColorRed, 0.0);
        QCOMPARE(copy.customColorGreen, 122.0 / 255.0);
        QCOMPARE(copy.customColorBlue, 1.0);
        QCOMPARE(copy.displayColor(), desk.displayColor());

        // The question quotes the name in the quotation marks of its language.
        QCOMPARE(ManagementTexts{true}.deleteChannel(desk.name).message,
                 QStringLiteral("Delete channel \"Desk\"?"));
        QCOMPARE(ManagementTexts{false}.deleteChannel(desk.name).message,
                 QStringLiteral("确定要删除频道「Desk」吗？"));
    }

    void colourComponents_data() {
        QTest::addColumn<double>("red");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<double>("storedRed");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("in range") << 0.25 << true << 0.25;
        // A finite value outside 0 to 1 is pulled to the nearer end: 1.5 becomes 1.0 and -0.5
        // becomes 0.0.
        QTest::newRow("above one clamped") << 1.5 << true << 1.0;
        QTest::newRow("below zero clamped") << -0.5 << true << 0.0;
        // NaN and infinity have no nearest valid value, so they count as having no colour at all.
        QTest::newRow("NaN: none") << nan << false << 0.0;
        QTest::newRow("infinite: none") << inf << false << 0.0;
    }

    // A stored record with a broken component must not spread it: copies and route changes
    // then write no components and the named colour shows.
    void colourComponents() {
        QFETCH(double, red);
        QFETCH(bool, stored);
        QFETCH(double, storedRed);
        Keyword k = makeKeyword(QStringLiteral("x"));
        k.customColorRed = red;
        // Green and blue are valid in every row, so a missing one in the copy comes from the
        // broken red alone.
        k.customColorGreen = 0.5;
        k.customColorBlue = 0.5;
        const Keyword copy = keywordCopy(k, true);
        // The three components stand or fall together: one that is not finite removes all of them,
        // as a colour with two components could not be shown.
        QCOMPARE(copy.customColorRed.has_value(), stored);
        QCOMPARE(copy.customColorGreen.has_value(), stored);
        QCOMPARE(copy.customColorBlue.has_value(), stored);
        if (stored)
            QCOMPARE(*copy.customColorRed, storedRed);
    }

    void groupCopyKeepsMembersSwitchesAndPassword() {
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
        // The members are deliberately not in the order of creation, so sorting them while copying
        // would show.
        Group g = makeGroup(QStringLiteral("FOH"), {c, a, b});
        g.icon = QStringLiteral("sf:star");
        g.isActive = true;
        g.lanShareEnabled = true;
        g.lanTextInputEnabled = true;
        g.accessPassword = QStringLiteral("secret");

        const Group copy = groupCopy(g, true);
        QCOMPARE(copy.name, QStringLiteral("FOH Copy"));
        QVERIFY(copy.id != g.id);
        // Takes over just the id and the name and compares the rest as a whole, so any compared
        // field lost in copying fails the test, not just those set above.
        Group expected = g;
        expected.id = copy.id;
        expected.name = copy.name;
        QCOMPARE(copy, expected);
        // A copy of a copy gets the suffix again; it is neither recognised nor numbered.
        QCOMPARE(groupCopy(copy, true).name, QStringLiteral("FOH Copy Copy"));
    }

    void keywordCopyMarksVisibleAndKeepsTriggers() {
        Keyword k = makeKeyword(QStringLiteral("cue"));
        k.color = KeywordColor::red;
        k.triggerAlert = true;
        k.triggerMIDI = true;
        k.midiChannel = 4;
        k.midiNote = 61;
        k.replacement = QStringLiteral("CUE");
        // This checks that the optional is absent, not that it holds false. The copy then gets an
        // explicit true.
        QVERIFY(!k.keywordVisible);

        const Keyword copy = keywordCopy(k, false);
        QCOMPARE(copy.text, QStringLiteral("cue 副本"));
        QCOMPARE(copy.keywordVisible, std::optional(true));
        QCOMPARE(copy.triggerAlert, true);
        QCOMPARE(copy.triggerMIDI, true);
        QCOMPARE(copy.midiChannel, std::optional(4));
        // A copied keyword keeps its triggers, unlike a keyword saved again after being deleted,
        // further down.
        QCOMPARE(copy.midiNote, std::optional(61));
        QCOMPARE(copy.replacement, k.replacement);
        QCOMPARE(copy.displayColor(), standardColor(StandardColor::red));

        QCOMPARE(ManagementTexts{true}.deleteKeyword(QStringLiteral("x")).message,
                 QStringLiteral("Delete keyword \"x\"?"));
        QCOMPARE(ManagementTexts{false}.deleteKeyword(QStringLiteral("x")).message,
                 QStringLiteral("确定要删除关键词「x」吗？"));
        QCOMPARE(ManagementTexts{true}.deleteGroup(QStringLiteral("FOH")).title,
                 QStringLiteral("Delete Group"));
    }

    // Group editor -------------------------------------------------------------------

    void newGroupGetsFreshIdActiveAndNoIcon() {
        auto s = fresh();
        const Channel a = makeChannel(QStringLiteral("A"));
        s->channels.addChannel(a);
        GroupEditorState editor(s->channels);
        const Group handedOver = makeGroup(QString(), {});  // the page's unsaved group
        editor.load(handedOver);
        // Saving needs a name and at least one member; the group handed over has neither.
        QVERIFY(!editor.canSave());
        editor.setName(QStringLiteral("   "));
        QVERIFY(!editor.canSave());  // no member yet
        editor.setSelected(a.id, true);
        QVERIFY(editor.canSave());  // a name of spaces counts

        // The saved group is returned as well, and must equal the stored one, id included.
        const Group saved = editor.save().value();
        QCOMPARE(s->channels.groups().size(), 1);
        const Group stored = s->channels.groups().first();
        QCOMPARE(stored, saved);
        // The id handed over is not in the store, so the save counts as an addition and chooses an
        // id of its own.
        QVERIFY(stored.id != handedOver.id && !stored.id.isNull());
        QCOMPARE(stored.name, QStringLiteral("   "));
        // The group handed over never set this flag; the save makes a new group active.
        QCOMPARE(stored.isActive, true);
        QVERIFY(!stored.icon);
        QCOMPARE(stored.channelIds, QList<QUuid>{a.id});
    }

    // Any field changed from the loaded group is an edit a replacing request must keep;
    // changed back, there is none. A repeated id in the stored list is no edit either.
    void unsavedChangesAreFieldsChangedFromTheLoadedGroup_data() {
        QTest::addColumn<GroupEdit>("edit");
        QTest::addColumn<GroupEdit>("undo");
        using Edit = GroupEdit;
        QTest::newRow("name") << Edit([](auto& e, auto&) { e.setName(QStringLiteral("G2")); })
                              << Edit([](auto& e, auto&) { e.setName(QStringLiteral("G")); });
        QTest::newRow("member off")
            << Edit([](auto& e, const QUuid& a) { e.setSelected(a, false); })
            << Edit([](auto& e, const QUuid& a) { e.setSelected(a, true); });
        // The edit adds an id that nobody else knows, so the undo switches off everything after
        // the first member. mid(1) returns a separate list, so the members can change while the
        // loop runs.
        QTest::newRow("member on")
            << Edit([](auto& e, auto&) { e.setSelected(QUuid::createUuid(), true); })
            << Edit([](auto& e, auto&) {
                   for (const QUuid& id : e.members().mid(1))
                       e.setSelected(id, false);
               });
        QTest::newRow("typed text") << Edit([](auto& e, auto&) { e.setTextInputEnabled(true); })
                                    << Edit([](auto& e, auto&) { e.setTextInputEnabled(false); });
        // The loaded group shares already, so the edit is switching it off and the undo switching
        // it on.
        QTest::newRow("LAN sharing") << Edit([](auto& e, auto&) { e.setLanShareEnabled(false); })
                                     << Edit([](auto& e, auto&) { e.setLanShareEnabled(true); });
        QTest::newRow("LAN text input")
            << Edit([](auto& e, auto&) { e.setLanTextInputEnabled(true); })
            << Edit([](auto& e, auto&) { e.setLanTextInputEnabled(false); });
        // The typed text is what counts here: "pw " would be stored as "pw", the loaded value, yet
        // it is an edit until the space is removed.
        QTest::newRow("password") << Edit([](auto& e, auto&) {
            e.setAccessPassword(QStringLiteral("pw "));
        }) << Edit([](auto& e, auto&) { e.setAccessPassword(QStringLiteral("pw")); });
    }

    void unsavedChangesAreFieldsChangedFromTheLoadedGroup() {
        using Edit = GroupEdit;
        QFETCH(Edit, edit);
        QFETCH(Edit, undo);
        auto s = fresh();
        const QUuid a = QUuid::createUuid();
        // The same id twice: the editor lists it once, and that tidying alone must not count as a
        // change.
        Group g = makeGroup(QStringLiteral("G"), {a, a});
        // Sharing has to be on, because the LAN text input switch takes no change while it is off
        // and its row would then make no edit.
        g.lanShareEnabled = true;
        g.accessPassword = QStringLiteral("pw");
        GroupEditorState editor(s->channels);
        QVERIFY(!editor.hasUnsavedChanges());  // nothing loaded yet: a new group
        editor.load(g);
        QVERIFY(!editor.hasUnsavedChanges());
        edit(editor, a);
        QVERIFY(editor.hasUnsavedChanges());
        // The comparison is with the loaded values, not a flag set by the first edit, so undoing
        // by hand clears it.
        undo(editor, a);
        QVERIFY(!editor.hasUnsavedChanges());
        edit(editor, a);
        // Loading drops the edits and makes the new group the one to compare with.
        editor.load(makeGroup(QStringLiteral("Other"), {}));
        QVERIFY(!editor.hasUnsavedChanges());
    }

    void password_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("stored");
        // The outer white space goes and the inner stays; if nothing is left, there is no password
        // rather than an empty one.
        QTest::newRow("surrounding spaces") << "  pw  " << std::optional<QString>("pw");
        QTest::newRow("spaces only") << "   " << std::optional<QString>();
        QTest::newRow("line breaks only") << "\n\t\n" << std::optional<QString>();
        QTest::newRow("empty") << "" << std::optional<QString>();
        QTest::newRow("inner space kept") << " p w\n" << std::optional<QString>("p w");
    }

    void password() {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, stored);
        auto s = fresh();
        const Channel a = makeChannel(QStringLiteral("A"));
        s->channels.addChannel(a);
        GroupEditorState editor(s->channels);
        // Loading nothing stands for a new group, as opposed to a group handed over with values.
        editor.load(std::nullopt);
        editor.setName(QStringLiteral("G"));
        editor.setSelected(a.id, true);
        editor.setAccessPassword(typed);
        // The editor reports what it would store before saving, and the stored group must agree
        // with it.
        QCOMPARE(editor.normalizedAccessPassword(), stored);
        editor.save();
        QCOMPARE(s->channels.groups().first().accessPassword, stored);
    }

    void lanTextInputKeptWhileSharingOff() {
        auto s = fresh();
        const Channel a = makeChannel(QStringLiteral("A"));
        s->channels.addChannel(a);
        Group g = makeGroup(QStringLiteral("G"), {a.id});
        g.lanShareEnabled = true;
        g.lanTextInputEnabled = true;
        // Stored before it is loaded, so the save below replaces this group instead of adding one.
        s->channels.addGroup(g);

        GroupEditorState editor(s->channels);
        editor.load(g);
        QVERIFY(editor.lanTextInputEditable());
        editor.setLanShareEnabled(false);
        QVERIFY(!editor.lanTextInputEditable());
        // Switching sharing off locks the second switch but keeps its value, so it is back as it
        // was when sharing is switched on again.
        QCOMPARE(editor.lanTextInputEnabled(), true);
        editor.setLanTextInputEnabled(false);  // the switch is disabled: no change
        editor.save();
        const Group stored = s->channels.groups().first();
        QCOMPARE(stored.lanShareEnabled, false);
        QCOMPARE(stored.lanTextInputEnabled, true);
    }

    // The stored order survives a save: members kept stay where they were (also ids of
    // deleted channels), newly chosen ones follow in the order they were switched on.
    void memberOrder_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("toggles");  // +X switches X on, -X off, in this order
        QTest::addColumn<QString>("saved");
        QTest::newRow("A, C kept plus B") << "AC"
                                          << "+B"
                                          << "ACB";
        QTest::newRow("reverse channel order kept") << "CBA"
                                                    << ""
                                                    << "CBA";
        // An empty start shows the order of the clicks: C, A, B is saved as it was clicked, not in
        // the order of the channel list.
        QTest::newRow("on in click order") << ""
                                           << "+C+A+B"
                                           << "CAB";
        // Switching A off forgets its place: ABC becomes BC, and A then joins at the end as BCA.
        QTest::newRow("off then on goes last") << "ABC"
                                               << "-A+A"
                                               << "BCA";
        QTest::newRow("deleted channel keeps its place") << "AXC"
                                                         << "+B"
                                                         << "AXCB";
        // The first occurrence decides the place: the second B goes and the result is ABC.
        QTest::newRow("repeated id once") << "ABCB"
                                          << ""
                                          << "ABC";
    }

    void memberOrder() {
        QFETCH(QString, stored);
        QFETCH(QString, toggles);
        QFETCH(QString, saved);
        auto s = fresh();
        QHash<QChar, QUuid> ids;
        // Ids are made for all four letters but channels just for three, so X is an id that the
        // stored group still lists without any channel behind it.
        for (QChar name : QStringLiteral("ABCX"))
            ids[name] = QUuid::createUuid();
        for (QChar name : QStringLiteral("ABC")) {  // X is a deleted channel
            Channel c = makeChannel(name);
            // Replaces the id made by the helper, so the letter in the table and the stored
            // channel mean the same record.
            c.id = ids[name];
            s->channels.addChannel(c);
        }
        QList<QUuid> storedIds;
        for (QChar name : stored)
            storedIds.append(ids[name]);
        const Group g = makeGroup(QStringLiteral("G"), storedIds);
        s->channels.addGroup(g);

        GroupEditorState editor(s->channels);
        editor.load(g);
        // Reads the toggles in pairs, a sign and then a letter. "-A+A" gives i = 0 for A off and i
        // = 2 for A on; an empty text gives no step.
        for (qsizetype i = 0; i + 1 < toggles.size(); i += 2)
            editor.setSelected(ids[toggles[i + 1]], toggles[i] == u'+');
        editor.save();

        QList<QUuid> expected;
        for (QChar name : saved)
            expected.append(ids[name]);
        QCOMPARE(s->channels.groups().first().channelIds, expected);
    }

    // The editor's channel list changes only what changed: choosing a channel its own row,
    // another group every check (no reset), a renamed channel a redraw in place; only a
    // channel list of other ids resets it.
    void channelChoicesChangeOnlyWhatChanged() {
        auto s = fresh();
        QList<Channel> channels;
        for (int i = 0; i < 1000; ++i)
            channels << makeChannel(QStringLiteral("C%1").arg(i));
        QVERIFY(s->channels.setChannels(channels));
        GroupEditorState editor(s->channels);
        // Channel 3 is listed twice, so switching it off once below must clear it completely.
        editor.load(makeGroup(QStringLiteral("G"), {channels.at(3).id, channels.at(3).id}));
        GroupChannelChoiceModel model(s->channels, editor);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // Reads the check state through the model's role, the way a view does, and not from the
        // editor.
        const auto checked = [&](int row) {
            return model.index(row).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        };
        QCOMPARE(model.rowCount(), 1000);
        QVERIFY(checked(3));
        QVERIFY(!checked(4));

        // The way of a click: the model passes the choice to the editor and announces the row
        // once, not once for itself and once for the editor's change.
        QVERIFY(model.setData(model.index(700), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(editor.isSelected(channels.at(700).id));
        QCOMPARE(changed.count(), 1);
        // First and last index of the announced range are the same row, so a view with 1000 rows
        // redraws one.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 700);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 700);
        // The other direction: a change made directly in the editor must reach the model and clear
        // the check.
        editor.setSelected(channels.at(3).id, false);
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 3);
        QVERIFY(!checked(3));

        changed.clear();
        editor.load(makeGroup(QStringLiteral("H"), {channels.at(5).id}));
        // One announcement for the new group, not one for each of the 1000 rows.
        QCOMPARE(changed.count(), 1);
        QVERIFY(checked(5));
        QVERIFY(!checked(700));

        Channel renamed = channels.at(9);
        renamed.name = QStringLiteral("Booth");
        s->channels.updateChannel(renamed);
        QCOMPARE(model.index(9).data().toString(), QStringLiteral("Booth"));
        // No reset so far. A reset would make a view drop its scroll position and current row,
        // which choosing and renaming must not do.
        QCOMPARE(resets.count(), 0);

        // Now the ids themselves change and every later row moves up by one, so a reset is due.
        s->channels.deleteChannel(channels.at(0).id);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 999);
        QVERIFY(checked(4));  // channel 5, one row up
        // The lookup from id to row has to be rebuilt with the reset; an old one would still
        // answer 5.
        QCOMPARE(model.rowOf(channels.at(5).id), 4);
    }

    // The editor owns the name, members, switches and password. Icon and active state are chosen
    // elsewhere, so a save must take them from the store and not from the group as it was loaded.
    void savePreservesIconAndActiveChosenElsewhere() {
        auto s = fresh();
        const Channel a = makeChannel(QStringLiteral("A"));
        s->channels.addChannel(a);
        Group g = makeGroup(QStringLiteral("G"), {a.id});
        g.isActive = true;
        s->channels.addGroup(g);

        GroupEditorState editor(s->channels);
        editor.load(g);
        editor.setName(QStringLiteral("Renamed"));
        Group meanwhile = g;  // the sidebar's icon picker, while the editor is open
        meanwhile.icon = QStringLiteral("sf:star.fill");
        meanwhile.isActive = false;
        // Written after the load, so the editor's own picture of the group is out of date from
        // here on.
        s->channels.updateGroup(meanwhile);

        editor.save();
        const Group stored = s->channels.groups().first();
        QCOMPARE(stored.id, g.id);
        QCOMPARE(stored.name, QStringLiteral("Renamed"));
        QCOMPARE(stored.icon, std::optional<QString>(QStringLiteral("sf:star.fill")));
        QCOMPARE(stored.isActive, false);
    }

    void groupDeletedWhileOpenIsAppendedAnew() {
        auto s = fresh();
        const Channel a = makeChannel(QStringLiteral("A"));
        s->channels.addChannel(a);
        Group g = makeGroup(QStringLiteral("G"), {a.id});
        g.icon = QStringLiteral("sf:star");
        s->channels.addGroup(g);
        // A second group stays in the list, so "appended" can be told from "put back in its old
        // place".
        s->channels.addGroup(makeGroup(QStringLiteral("Other"), {}));
        GroupEditorState editor(s->channels);
        editor.load(g);
        s->channels.deleteGroup(g.id);

        editor.save();
        QCOMPARE(s->channels.groups().size(), 2);
        const Group stored = s->channels.groups().last();
        // The deleted id is not brought back. The save makes a new group from the editor's fields,
        // so the icon is gone and the group is active.
        QVERIFY(stored.id != g.id);
        QCOMPARE(stored.name, QStringLiteral("G"));
        QCOMPARE(stored.isActive, true);
        QVERIFY(!stored.icon);
    }

    // A save stops at the group bounds with the edits kept: a new group (or one deleted
    // while open) when the list is full, and a group that would list one member too many
    // (ids of deleted channels count: the stored list keeps them). With one place left, or
    // at the most members, it is written.
    void groupSaveStopsAtTheCountBounds_data() {
        QTest::addColumn<QString>("record");  // "new", "deleted while open", "stored"
        QTest::addColumn<int>("groups");      // in the list when the editor saves
        QTest::addColumn<int>("members");     // ids the saved group would list
        QTest::addColumn<std::optional<ChannelManager::Refusal>>("refusal");
        using R = ChannelManager::Refusal;
        // The columns are declared as int and QtTest wants exactly that type in a row, hence the
        // casts.
        const int bound = int(ChannelManager::kMaxGroups);
        const int most = int(ChannelManager::kMaxGroupMembers);
        // An empty optional of the column's type stands for "saved without refusal"; a bare
        // nullopt would be of another type.
        const std::optional<R> written;
        QTest::newRow("new, one place left") << "new" << bound - 1 << 1 << written;
        QTest::newRow("new, list full") << "new" << bound << 1 << std::optional(R::groupListFull);
        QTest::newRow("deleted while open, list full")
            << "deleted while open" << bound << 1 << std::optional(R::groupListFull);
        // Replacing a stored group needs no free place, so a full list does not matter.
        QTest::newRow("stored, list full") << "stored" << bound << 1 << written;
        QTest::newRow("stored, the most members") << "stored" << 2 << most << written;
        QTest::newRow("stored, one member too many")
            << "stored" << 2 << most + 1 << std::optional(R::groupTooLarge);
        QTest::newRow("new, one member too many")
            << "new" << 2 << most + 1 << std::optional(R::groupTooLarge);
    }
    void groupSaveStopsAtTheCountBounds() {
        QFETCH(QString, record);
        QFETCH(int, groups);
        QFETCH(int, members);
        QFETCH(std::optional<ChannelManager::Refusal>, refusal);
        auto s = fresh();
        const Channel a = makeChannel(QStringLiteral("A"));
        s->channels.addChannel(a);
        // The stored group lists every id but the chosen channel's: ids of deleted channels.
        QList<QUuid> stale;
        // Starts at 1 to leave a place for the channel chosen later: members - 1 stale ids plus
        // that one make the count in the row. The loaded group therefore still keeps the member
        // bound, and the edit alone exceeds it.
        for (int i = 1; i < members; ++i)
            stale.append(QUuid::createUuid());
        QList<Group> list;
        // The opened group takes one of the places itself unless the row is about a new one, so
        // the list has exactly the wanted number of groups either way.
        for (int i = 0; i < groups - (record == "new" ? 0 : 1); ++i)
            list.append(makeGroup(QString::number(i), {}));
        const Group opened = makeGroup(QStringLiteral("G"), stale);
        if (record != "new")
            list.append(opened);
        QVERIFY(s->channels.setGroups(list));
        GroupEditorState editor(s->channels);
        editor.load(record == "new" ? std::optional<Group>() : std::optional(opened));
        if (record == "deleted while open") {
            s->channels.deleteGroup(opened.id);
            // Fills the freed place again, so the save finds a full list. addGroup returns the
            // refusal, so an empty result means that it was added.
            QVERIFY(!s->channels.addGroup(makeGroup(QStringLiteral("Elsewhere"), {})));
        }
        // A new group has no loaded members, so the stale ids are switched on one after the other
        // to reach the same count.
        if (record == "new") {
            editor.setName(QStringLiteral("G"));
            for (const QUuid& id : stale)
                editor.setSelected(id, true);
        }
        editor.setSelected(a.id, true);
        QCOMPARE(editor.members().size(), members);
        // Created after the edits, so it counts just what the save itself announces.
        QSignalSpy changed(&editor, &GroupEditorState::changed);

        const std::optional<Group> saved = editor.save();
        QCOMPARE(editor.refusal(), refusal);
        QCOMPARE(saved.has_value(), !refusal);
        const QList<Group> stored = s->channels.groups();
        // Only a new group that was saved makes the list longer; a replaced or refused one leaves
        // the count as it was.
        QCOMPARE(stored.size(), refusal || record != "new" ? groups : groups + 1);
        if (refusal) {
            // A refusal is announced once so that the editor can show the reason, and the edits
            // are all still there.
            QCOMPARE(changed.count(), 1);
            QVERIFY(editor.hasUnsavedChanges());
            QCOMPARE(editor.members().size(), members);
            // The stored group was last in the list and must be untouched. After a deletion the
            // last one is "Elsewhere", so the check would not fit there.
            if (record == "stored")
                QCOMPARE(stored.last(), opened);
            return;
        }
        QCOMPARE(stored.last().id, saved->id);
        QCOMPARE(stored.last().channelIds.size(), members);
    }

    // Keyword editor -----------------------------------------------------------------

    void newKeywordIsYellowWithTriggersOff() {
        auto s = fresh();
        KeywordEditorState editor(s->keywords);
        const Keyword handedOver = KeywordEditorState::newKeyword();
        QCOMPARE(handedOver.color, KeywordColor::yellow);
        // A new keyword has just its named colour; the components appear when it is saved.
        QVERIFY(!handedOver.customColorRed);
        editor.load(handedOver);
        QVERIFY(!editor.canSave());
        editor.setText(QStringLiteral("  "));
        // As with groups, a text of spaces is enough to save; nothing is trimmed.
        QVERIFY(editor.canSave());
        editor.save();

        QCOMPARE(s->keywords.keywords().size(), 1);
        const Keyword stored = s->keywords.keywords().first();
        // The id handed over was never stored, so the save adds a keyword under an id of its own.
        QVERIFY(stored.id != handedOver.id);
        QCOMPARE(stored.text, QStringLiteral("  "));
        QCOMPARE(stored.color, KeywordColor::yellow);
        // The components 1, 0.8 and 0 are those of the named yellow, written although no colour
        // was chosen in the editor.
        QCOMPARE(stored.customColorRed, 1.0);
        QCOMPARE(stored.customColorGreen, 0.8);
        QCOMPARE(stored.customColorBlue, 0.0);
        QCOMPARE(stored.colorHighlightEnabled, true);
        QCOMPARE(stored.keywordVisible, std::optional(true));
        QCOMPARE(stored.triggerAlert, false);
        QCOMPARE(stored.triggerMIDI, false);
        QVERIFY(!stored.midiChannel && !stored.midiNote);
    }

    void hiddenKeywordKeepsItsText() {
        auto s = fresh();
        Keyword k = makeKeyword(QStringLiteral("secret word"));
        k.keywordVisible = false;
        s->keywords.addKeyword(k);
        KeywordEditorState editor(s->keywords);
        editor.load(k);
        // Six dots for a text of eleven characters: the mask does not give away the length.
        QCOMPARE(editor.fieldText(), QStringLiteral("••••••"));
        QVERIFY(editor.fieldReadOnly());
        // The field would hand back its dots as if they were typed. Accepting them would overwrite
        // the real text with the mask.
        editor.setText(QStringLiteral("••••••"));  // a hidden field cannot change the text
        QVERIFY(editor.canSave());
        editor.save();
        QCOMPARE(s->keywords.keywords().first().text, QStringLiteral("secret word"));
        QCOMPARE(s->keywords.keywords().first().keywordVisible, std::optional(false));

        editor.setKeywordVisible(true);
        // The text was never lost, so making the keyword visible shows it again and allows typing.
        QCOMPARE(editor.fieldText(), QStringLiteral("secret word"));
        QVERIFY(!editor.fieldReadOnly());
    }

    void keywordSave_data() {
        QTest::addColumn<std::optional<bool>>("visibility");
        QTest::addColumn<bool>("highlight");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<std::optional<bool>>("storedVisibility");
        QTest::addColumn<std::optional<QString>>("storedReplacement");
        // An absent visibility is not kept: the save writes true. An empty replacement is stored
        // as none.
        QTest::newRow("absent visibility saved true")
            << std::optional<bool>() << true << "" << std::optional(true)
            << std::optional<QString>();
        QTest::newRow("highlight off, colour still saved")
            << std::optional(true) << false << "x" << std::optional(true)
            << std::optional<QString>("x");
        // Just the empty text means no replacement; spaces are a replacement of their own, unlike
        // in a group's password.
        QTest::newRow("replacement of spaces kept")
            << std::optional(false) << true << "  " << std::optional(false)
            << std::optional<QString>("  ");
    }

    void keywordSave() {
        QFETCH(std::optional<bool>, visibility);
        QFETCH(bool, highlight);
        QFETCH(QString, replacement);
        QFETCH(std::optional<bool>, storedVisibility);
        QFETCH(std::optional<QString>, storedReplacement);
        auto s = fresh();
        Keyword k = makeKeyword(QStringLiteral("cue"));
        k.color = KeywordColor::green;
        k.keywordVisible = visibility;
        // An old value is in place, so the row with the empty text shows that it is removed and
        // not left standing.
        k.replacement = QStringLiteral("old");
        s->keywords.addKeyword(k);
        KeywordEditorState editor(s->keywords);
        editor.load(k);
        // The record has no components, so the editor starts from the named colour.
        QCOMPARE(editor.customColor(), standardColor(StandardColor::green));
        editor.setColorHighlightEnabled(highlight);
        editor.setCustomColor(RgbaColor{0.2, 0.4, 0.6, 1});
        editor.setReplacement(replacement);
        editor.save();

        const Keyword stored = s->keywords.keywords().first();
        QCOMPARE(stored.id, k.id);
        // A chosen colour goes into the components; the name stays green and is no longer what the
        // components say.
        QCOMPARE(stored.color, KeywordColor::green);
        QCOMPARE(stored.colorHighlightEnabled, highlight);
        QCOMPARE(stored.keywordVisible, storedVisibility);
        QCOMPARE(stored.replacement, storedReplacement);
        QCOMPARE(stored.customColorRed, 0.2);
        QCOMPARE(stored.customColorGreen, 0.4);
        QCOMPARE(stored.customColorBlue, 0.6);
    }

    // The keyword editor has no trigger fields, so a save must take them from the store as it is
    // now. Writing back the loaded keyword would switch off what was set in between.
    void keywordSaveKeepsTriggersSetElsewhere() {
        auto s = fresh();
        Keyword k = makeKeyword(QStringLiteral("cue"));
        s->keywords.addKeyword(k);
        KeywordEditorState editor(s->keywords);
        editor.load(k);
        Keyword meanwhile = k;
        meanwhile.triggerAlert = true;
        meanwhile.triggerMIDI = true;
        meanwhile.midiChannel = 2;
        meanwhile.midiNote = 64;
        s->keywords.updateKeyword(meanwhile);

        editor.setText(QStringLiteral("cue 2"));
        editor.save();
        const Keyword stored = s->keywords.keywords().first();
        QCOMPARE(stored.text, QStringLiteral("cue 2"));
        QCOMPARE(stored.triggerAlert, true);
        QCOMPARE(stored.triggerMIDI, true);
        QCOMPARE(stored.midiChannel, std::optional(2));
        QCOMPARE(stored.midiNote, std::optional(64));
    }

    void keywordDeletedWhileOpenIsAppendedAnew() {
        auto s = fresh();
        Keyword k = makeKeyword(QStringLiteral("cue"));
        // Set so that their loss can be seen: the editor does not hold the triggers, and once the
        // record is deleted there is nothing left to take them from.
        k.triggerAlert = true;
        k.midiNote = 60;
        s->keywords.addKeyword(k);
        KeywordEditorState editor(s->keywords);
        editor.load(k);
        s->keywords.deleteKeyword(k.id);
        editor.save();
        QCOMPARE(s->keywords.keywords().size(), 1);
        const Keyword stored = s->keywords.keywords().first();
        QVERIFY(stored.id != k.id);
        QCOMPARE(stored.text, QStringLiteral("cue"));
        QCOMPARE(stored.triggerAlert, false);
        QVERIFY(!stored.midiNote);
    }

    // A keyword save that appends stops at the bound with the edits kept; one that replaces
    // a stored keyword is no add and goes through at the bound.
    void keywordSaveStopsAtTheCountBound_data() {
        QTest::addColumn<QString>("record");  // "new", "stored", "deleted while open"
        QTest::addColumn<bool>("full");
        QTest::newRow("new, one place left") << "new" << false;
        QTest::newRow("new, list full") << "new" << true;
        QTest::newRow("stored, list full") << "stored" << true;
        QTest::newRow("deleted while open, list full") << "deleted while open" << true;
    }
    void keywordSaveStopsAtTheCountBound() {
        QFETCH(QString, record);
        QFETCH(bool, full);
        auto s = fresh();
        const qsizetype bound = KeywordManager::kMaxKeywords;
        QList<Keyword> list;
        // The texts are numbers, so no filled-in keyword can be mistaken for the "typed" one
        // searched for below.
        for (qsizetype i = 0; i < (full ? bound : bound - 1); ++i)
            list.append(makeKeyword(QString::number(i)));
        QVERIFY(s->keywords.setKeywords(list));
        KeywordEditorState editor(s->keywords);
        // Loads the last keyword of the list, so its replacement is found at the end, the same
        // place as an appended one.
        editor.load(record == "new" ? std::optional<Keyword>() : std::optional(list.last()));
        if (record == "deleted while open") {
            s->keywords.deleteKeyword(list.last().id);
            // Takes the freed place, so the list is full again when the save tries to append.
            QVERIFY(!s->keywords.addKeyword(makeKeyword(QStringLiteral("elsewhere"))));
        }
        editor.setText(QStringLiteral("typed"));
        QSignalSpy changed(&editor, &KeywordEditorState::changed);
        const std::optional<Keyword> saved = editor.save();
        // Just an append can be refused: a stored keyword is replaced in its place even when the
        // list is full.
        const bool refused = full && record != "stored";
        QCOMPARE(saved.has_value(), !refused);
        QCOMPARE(editor.refusal(),
                 refused ? std::optional(KeywordManager::Refusal::listFull) : std::nullopt);
        // The same count in every row: one added to bound - 1, one replaced at the bound, or
        // nothing added at the bound.
        QCOMPARE(s->keywords.keywords().size(), bound);
        if (refused) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(editor.text(), QStringLiteral("typed"));
            const QList<Keyword> stored = s->keywords.keywords();
            // The count alone would not show a refused save that had overwritten some other
            // keyword, so the texts are searched too.
            QVERIFY(std::none_of(stored.cbegin(), stored.cend(),
                                 [](const Keyword& k) { return k.text == "typed"; }));
            return;
        }
        QCOMPARE(s->keywords.keywords().last().text, QStringLiteral("typed"));
    }
};

// Models and editor states need just QtCore here, so the tests run without a display.
QTEST_GUILESS_MAIN(TestManagementRecords)
#include "tst_management_records.moc"
