// The automation page's state: new rules that live only in the editor until saved,
// deferred editing, the cards' switch, duplicate and delete, and one MIDI listing per
// build of the cards.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "automation/automation_page_state.h"
#include "automation/rule_channel_menu_model.h"
#include "automation/rule_editor_state.h"
#include "automation_test_rules.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/uuid_text.h"

using namespace automation_test;

// A test calls page() for a page over a fresh harness and keeps the result in a local variable.
// The page refers to the harness's manager and store, so it must be gone before m_h is replaced or
// reset.
class TestAutomationPageState : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the settings files, so that each call of page() gets a file of its own in the shared
    // directory and no test reads what another one stored.
    int m_round = 0;
    std::unique_ptr<Harness> m_h;
    NotificationCenter m_center;
    int m_listings = 0;

    // Builds a page over the given rules. The language and the rules are set before the page is
    // constructed, so it starts with both in place. The listing counter is zeroed just before
    // construction, which means that a listing made by the constructor itself would be counted.
    // The lambda stands in for the system's MIDI sources and reports a single device, "Pads",
    // under id 12345.
    std::unique_ptr<AutomationPageState> page(const QList<AutomationRule>& rules,
                                              bool english = true) {
        m_h = std::make_unique<Harness>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round)));
        InterfaceText::kLanguage.write(m_h->store,
                                       english ? QStringLiteral("en") : QStringLiteral("zh"));
        m_h->make().setRules(rules);
        m_listings = 0;
        return std::make_unique<
            AutomationPageState>(*m_h->manager, nullptr, m_h->store, m_center, [this] {
            ++m_listings;
            return QList<MIDIInputSourceInfo>{{QStringLiteral("12345"), QStringLiteral("Pads"), 3}};
        });
    }

private slots:
    // The test's page is a local and is already destroyed here. Events are drained while the
    // manager and store still exist, and then the harness is released.
    void cleanup() {
        drainEvents();
        m_h.reset();
    }

    void addRequestMakesUnstoredRules_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("name");
        QTest::newRow("en") << true << "Untitled Rule";
        QTest::newRow("zh") << false << "未命名规则";
    }
    // Posts the add request twice with no save in between. The second request replaces the rule
    // being edited with one under a new id, and the list keeps its single original rule. The rule
    // is checked right after post() with no turn of the event loop, so the request has to be
    // handled within the call.
    void addRequestMakesUnstoredRules() {
        QFETCH(bool, english);
        QFETCH(QString, name);
        const auto state = page({textRule(QStringLiteral("go"))}, english);
        const QString add = QString::fromLatin1(AutomationPageState::kAddNotification);
        m_center.post(add);
        QVERIFY(state->editingRule());
        const QUuid first = state->editingRule()->id;
        m_center.post(add);
        const AutomationRule second = *state->editingRule();
        QVERIFY(second.id != first && !second.id.isNull());
        QCOMPARE(second.name, name);
        QCOMPARE(second.oscAddress, QStringLiteral("/cue/1/start"));
        QCOMPARE(second.oscPort, qint64(53000));
        QCOMPARE(second.flashOpacity, 0.6);
        QCOMPARE(second.flashTextFontSize, 64.0);
        QCOMPARE(second.flashDuration, 0.15);
        QCOMPARE(second.flashCount, qint64(2));
        QCOMPARE(state->rules().size(), 1);
        // Nothing has been written at all: neither the two requests nor the setRules call in
        // page() reaches the store. The stored-count check in addingStopsAtTheCountBound relies on
        // this too.
        QVERIFY(!AutomationManager::kRules.isStored(m_h->store));

        // Closing without saving leaves the list; the editor's save appends under the id.
        RuleEditorState editor(second, *m_h->manager, nullptr, m_h->store);
        editor.loadRuleState();
        QCOMPARE(editor.fields().ruleName, name);
        // Closing drops the rule on the page's side, but this separate editor still holds its own
        // copy. Its later save goes through the manager, which is how the page's list grows from 1
        // to 2.
        state->closeEditor();
        QCOMPARE(state->rules().size(), 1);
        editor.editFields(
            [](RuleEditorState::Fields& f) { f.triggerPhrase = QStringLiteral("x"); });
        editor.addActionStep(AutomationActionType::showWindow);
        editor.save();
        QCOMPARE(state->rules().size(), 2);
        QCOMPARE(state->rules().last().id, second.id);
    }

    // editRule only schedules the change: right after the call there is still no editing rule, and
    // it appears once the event loop has run. The spy is made before the call so that the signal
    // can't be missed, and 20 seconds is just the upper limit for a slow machine.
    void editIsDeferredToTheNextTurn() {
        const AutomationRule rule = textRule(QStringLiteral("go"));
        const auto state = page({rule});
        QSignalSpy changed(state.get(), &AutomationPageState::editingRuleChanged);
        state->editRule(rule);
        QVERIFY(!state->editingRule());
        QVERIFY(changed.wait(20000));
        QCOMPARE(state->editingRule()->id, rule.id);
    }

    // Runs the card buttons on a list of two rules. Copies go to the end, so cue and other stay at
    // 0 and 1 and the copies land at 2 and 3. Copying twice gives "Cue Copy" both times, with no
    // number added, and only the rule ids tell the two apart.
    void cardActions() {
        AutomationRule cue = textRule(QStringLiteral("go"));
        cue.name = QStringLiteral("Cue");
        const AutomationRule other = textRule(QStringLiteral("other"));
        const auto state = page({cue, other});
        state->duplicateRule(cue);
        state->duplicateRule(cue);
        QCOMPARE(state->rules().size(), 4);
        QCOMPARE(state->rules().at(2).name, QStringLiteral("Cue Copy"));
        QCOMPARE(state->rules().at(3).name, QStringLiteral("Cue Copy"));
        QVERIFY(state->rules().at(2).id != state->rules().at(3).id);
        // The copy gets a new rule id but keeps the ids of its steps, so a step id is not unique
        // across rules.
        QCOMPARE(state->rules().at(2).actionSequence.first().id, cue.actionSequence.first().id);
        // Saved at once.
        const auto stored = AutomationRule::listFromJson(
            QJsonDocument::fromJson(AutomationManager::kRules.read(m_h->store)).array(), nullptr);
        QCOMPARE(stored->size(), 4);

        state->toggleRule(cue);
        QVERIFY(!state->rules().first().isEnabled);
        // The local cue still says enabled although the listed rule was just switched off, so the
        // rule to delete is not found by comparing whole values. Both copies survive it: 4 rules
        // become 3, and other moves up to index 0.
        state->deleteRule(cue);
        QCOMPARE(state->rules().size(), 3);
        QCOMPARE(state->rules().first().id, other.id);
    }

    // A card's copy and an editor's new rule stop at the bound: refused with nothing
    // changed (the editor stays open, saying so); with one place left both are stored.
    void addingStopsAtTheCountBound_data() {
        QTest::addColumn<bool>("editor");
        QTest::addColumn<bool>("full");
        QTest::newRow("copy, one place left") << false << false;
        QTest::newRow("copy, list full") << false << true;
        QTest::newRow("new rule, one place left") << true << false;
        QTest::newRow("new rule, list full") << true << true;
    }
    // Starts with either the full number of rules or one fewer, then adds one by the chosen way.
    // The list ends at the bound in both cases, so the size alone can't tell a refusal from a
    // success; the cardsChanged count, the refusal result and the stored list do that.
    void addingStopsAtTheCountBound() {
        QFETCH(bool, editor);
        QFETCH(bool, full);
        const qsizetype bound = AutomationManager::kMaxRules;
        QList<AutomationRule> rules;
        for (qsizetype i = 0; i < (full ? bound : bound - 1); ++i)
            rules.append(textRule(QString::number(i)));
        const auto state = page(rules);
        QCOMPARE(state->rules().size(), rules.size());
        QSignalSpy cards(state.get(), &AutomationPageState::cardsChanged);
        if (editor) {
            // The sheet is given the manager and the store but not the page. The cardsChanged
            // count further down therefore also shows that the page follows changes made through
            // the manager.
            RuleEditorState sheet(AutomationPageState::newRule(true), *m_h->manager, nullptr,
                                  m_h->store);
            sheet.loadRuleState();
            sheet.editFields(
                [](RuleEditorState::Fields& f) { f.triggerPhrase = QStringLiteral("x"); });
            sheet.addActionStep(AutomationActionType::showWindow);
            QSignalSpy closing(&sheet, &RuleEditorState::closeRequested);
            sheet.save();
            QCOMPARE(sheet.saveRefused(), full);
            QCOMPARE(closing.count(), full ? 0 : 1);
        } else {
            QCOMPARE(state->duplicateRule(rules.first()),
                     full ? std::optional(AutomationManager::Refusal::listFull) : std::nullopt);
        }
        QCOMPARE(cards.count(), full ? 0 : 1);
        QCOMPARE(state->rules().size(), bound);
        const auto stored = AutomationRule::listFromJson(
            QJsonDocument::fromJson(AutomationManager::kRules.read(m_h->store)).array(), nullptr);
        // page() sets its rules without storing them, so a refused addition leaves nothing stored
        // and the count is 0. An accepted one writes the whole list, not just the new rule.
        QCOMPARE(stored ? stored->size() : 0, full ? 0 : bound);
    }

    // A whole list over the bound is refused as it is handed in, before anything changes.
    void wholeListOverTheBoundIsRefused() {
        const AutomationRule kept = textRule(QStringLiteral("kept"));
        const auto state = page({kept});
        QSignalSpy cards(state.get(), &AutomationPageState::cardsChanged);
        // The list holds the same rule many times over, repeated id included. Only its length
        // matters to setRules here: one over the bound is refused, and exactly the bound is
        // accepted after removeLast.
        QList<AutomationRule> list(AutomationManager::kMaxRules + 1, kept);
        QVERIFY(!m_h->manager->setRules(list));
        QCOMPARE(cards.count(), 0);
        QCOMPARE(state->rules().size(), 1);
        list.removeLast();
        QVERIFY(m_h->manager->setRules(list));
        QCOMPARE(state->rules().size(), AutomationManager::kMaxRules);
    }

    void listFullTextsInBothLanguages() {
        QCOMPARE(RuleTexts::listFullTitle(true), QStringLiteral("Rule Not Added"));
        QCOMPARE(RuleTexts::listFullMessage(true),
                 QStringLiteral("There are already 10000 rules, the most that can be kept. "
                                "Delete a rule to add another."));
        QCOMPARE(RuleTexts::listFullTitle(false), QStringLiteral("未添加规则"));
        QCOMPARE(RuleTexts::listFullMessage(false),
                 QStringLiteral("规则已达 10000 条，不能再添加。请先删除一条规则。"));
    }

    // The sources are listed once per build of the cards, and not at all while no card
    // names a device.
    void sourcesListedOncePerBuild() {
        // The page starts with a text rule alone, which needs no listing. Two rules naming the
        // same device are then added in one setRules call, and the single rebuild lists the
        // sources once for both cards, not once per card.
        AutomationRule midi = midiRule(AutomationMIDIEventType::noteOn, 1, 60, 127);
        const auto state = page({textRule(QStringLiteral("go"))});
        QCOMPARE(m_listings, 0);
        midi.midiInputDeviceID = QStringLiteral("12345");
        QList<AutomationRule> rules = state->rules();
        rules.append(midi);
        rules.append(midi);
        m_h->manager->setRules(rules);
        QCOMPARE(m_listings, 1);
        QCOMPARE(RuleTexts::midiListenDeviceText(midi, state->textContext()),
                 std::optional<QString>(QStringLiteral("Listen on: Pads")));
        state->toggleRule(midi);
        // This count also covers the text look-up above: the look-up and the switch together add
        // one listing.
        QCOMPARE(m_listings, 2);
    }

    // A channel menu finds a stored id at its first row without going through the rows, the
    // first row's own data too; other look-ups answer as any model's do.
    void channelMenuFindsIds() {
        QList<Channel> channels;
        for (const char* name : {"Stage", "Booth", "Floor"}) {
            Channel c;
            c.id = QUuid::createUuid();
            c.name = QString::fromLatin1(name);
            channels << c;
        }
        // The rows become 0 Any Channel, 1 Stage, 2 Booth, 3 Floor and 4 Booth again. Rows 2 and 4
        // share an id, and a look-up has to answer with the first of them, 2.
        channels << channels.at(1);  // a repeated id
        channels[3].name = QStringLiteral("Booth again");
        RuleChannelMenuModel menu;
        menu.fill(QStringLiteral("Any Channel"), QString(), channels);
        QCOMPARE(menu.rowCount(), 5);
        QCOMPARE(menu.index(0).data().toString(), QStringLiteral("Any Channel"));
        QCOMPARE(menu.index(2).data().toString(), QStringLiteral("Booth"));
        QCOMPARE(menu.index(2).data(Qt::UserRole).toString(), uuidString(channels.at(1).id));
        // Asks for one exact, case-sensitive hit on the id role, starting at row 0, and returns
        // its row or -1 when there is none.
        const auto find = [&](const QVariant& value) {
            const QModelIndexList found =
                menu.match(menu.index(0), Qt::UserRole, value, 1,
                           Qt::MatchFlags(Qt::MatchExactly | Qt::MatchCaseSensitive));
            return found.isEmpty() ? -1 : found.first().row();
        };
        QCOMPARE(find(QString()), 0);
        QCOMPARE(find(uuidString(channels.at(0).id)), 1);
        QCOMPARE(find(uuidString(channels.at(1).id)), 2);
        QCOMPARE(find(uuidString(channels.at(2).id)), 3);
        QCOMPARE(find(uuidString(QUuid::createUuid())), -1);
        // With no flags given, match() compares by prefix and wraps around, and -1 asks for all
        // hits. "Booth" therefore finds rows 2 and 4.
        QCOMPARE(menu.match(menu.index(0), Qt::DisplayRole, QStringLiteral("Booth"), -1).size(), 2);

        // Refilling must forget the earlier ids. mid(2, 1) leaves Floor alone, so Stage is no
        // longer found and Floor moves from row 3 to row 1.
        menu.fill(QStringLiteral("Select Channel"), QString(), channels.mid(2, 1));
        QCOMPARE(find(uuidString(channels.at(0).id)), -1);
        QCOMPARE(find(uuidString(channels.at(2).id)), 1);
    }
};

QTEST_GUILESS_MAIN(TestAutomationPageState)
#include "tst_automation_page_state.moc"
