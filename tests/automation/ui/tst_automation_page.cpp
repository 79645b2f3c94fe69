// The automation page and the rule editor sheet, offscreen: cards and the empty state, the
// editor opened by a card and by the add request, Save and its shortcut, the Delete key,
// typing into step fields, and dragging step rows.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "automation/rule_editor_state.h"
#include "automation/rule_texts.h"
#include "automation/ui/action_step_row.h"
#include "automation/ui/automation_page.h"
#include "automation/ui/rule_card.h"
#include "automation/ui/rule_editor_dialog.h"
#include "automation/ui/stepper_field.h"
#include "automation_test_rules.h"
#include "model/channel_manager.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/stored_record_list.h"
#include "record_list_fill.h"
#include "settings_file_fill.h"
#include "widgets/card_list_view.h"
#include "widgets/toggle_switch.h"

using namespace automation_test;

namespace {

// The OSC address serves as a label for the step, whatever its operation, so that order() can tell
// the steps apart by a readable name.
AutomationActionStep named(AutomationActionType operation, const QString& address) {
    AutomationActionStep step = RuleEditorState::newStep(operation);
    step.oscAddress = address;
    return step;
}

QStringList order(const RuleEditorState& state) {
    QStringList names;
    for (const AutomationActionStep& step : state.actionSequence())
        names.append(step.oscAddress);
    return names;
}

// Sends a drag of `data` into `row` and drops it there, as the platform does for a drag
// that passes over the row and is released on it.
void dragOnto(QWidget* row, QMimeData* data) {
    // Both events go through sendEvent, which returns only after the row has handled them, so the
    // mime data can live on the caller's stack. The drop is sent whether or not the row accepted
    // the enter event, so a row that merely ignores the enter still has to turn away foreign data
    // at the drop.
    const QPoint centre = row->rect().center();
    QDragEnterEvent enter(centre, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &enter);
    QDropEvent drop(centre, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &drop);
}

}  // namespace

// Each test calls fresh() first, which builds a harness holding the settings store and the
// manager, and then opens either the editor alone through editor() or a whole AutomationPage on
// that same store. Checks read the manager's rules for what was stored and the widgets for what is
// shown. The widgets are locals of the tests, so they are gone before cleanup() drops the harness.
class TestAutomationPage : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_round = 0;
    std::unique_ptr<Harness> m_h;
    // This centre is shared by all tests and is not renewed by fresh(), unlike the store and the
    // manager.
    NotificationCenter m_center;

    // Each call takes a new file name, s1.json, then s2.json and so on, so no test reads settings
    // written by another. The language is written before the manager is made and the rules are
    // set. The returned reference lasts until the next call or cleanup(), as both destroy the
    // harness behind it.
    AutomationManager& fresh(const QList<AutomationRule>& rules, bool english = true) {
        m_h = std::make_unique<Harness>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round)));
        InterfaceText::kLanguage.write(m_h->store,
                                       english ? QStringLiteral("en") : QStringLiteral("zh"));
        AutomationManager& manager = m_h->make();
        manager.setRules(rules);
        return manager;
    }
    // Needs a prior fresh(), because it dereferences the harness and its manager. The channel
    // manager is passed as null, so a test of the channel menus has to build its own dialog.
    std::unique_ptr<RuleEditorDialog> editor(
        const AutomationRule& rule,
        RuleEditorDialog::SourceLister sources = RuleEditorDialog::SourceLister()) {
        auto dialog = std::make_unique<RuleEditorDialog>(rule, *m_h->manager, nullptr, m_h->store,
                                                         m_center, std::move(sources));
        dialog->show();
        dialog->activateWindow();
        // Focus and key shortcuts depend on the active window, so the test waits for it. A timeout
        // only logs a warning and the test goes on, which helps to explain a key check that fails
        // later.
        if (!QTest::qWaitForWindowActive(dialog.get(), 20000))
            qWarning("the editor did not become the active window");
        return dialog;
    }

private slots:
    void cleanup() {
        // Windows are closed and events drained while the harness still exists, so that a handler
        // run by either can still reach the store and the manager.
        QApplication::closeAllWindows();
        drainEvents();
        m_h.reset();
    }

    // The rule editor's channel menus (the trigger's channel filter, a Select Channel step's
    // channel) over the largest store add no row one at a time: each fill, when the editor
    // opens and at every opening of a menu, is one reset of the rows, and the stored channel
    // is found without going through them. The channel shown is the stored one, and a
    // choice reaches the rule.
    void channelMenusFillInOneStep() {
        fresh({});
        ChannelManager channels(m_h->store);
        fillRecordLists(channels, ChannelManager::kMaxChannels, 0);
        const QList<Channel> list = channels.channels();
        AutomationRule rule = AutomationPageState::newRule(true);
        // The two picks lie far apart, at 9000 and 42, so that neither menu can pass by showing
        // its first or last entry. The store must hold at least 9001 channels for the first of
        // them.
        rule.filterChannelId = list.at(9000).id;
        AutomationActionStep select = RuleEditorState::newStep(AutomationActionType::selectChannel);
        select.targetChannelId = list.at(42).id;
        rule.actionSequence = {select};
        RuleEditorDialog dialog(rule, *m_h->manager, &channels, m_h->store, m_center, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 20000));
        auto* filter = dialog.findChild<QComboBox*>(QStringLiteral("channelFilterPicker"));
        auto* step = dialog.findChild<QComboBox*>(QStringLiteral("stepChannelPicker"));
        QVERIFY(filter && step);
        // Each menu has one row more than there are channels. That row comes first, so the channel
        // at index i of the list stands at row i + 1.
        for (QComboBox* menu : {filter, step})
            QCOMPARE(menu->count(), ChannelManager::kMaxChannels + 1);
        QCOMPARE(filter->currentText(), list.at(9000).displayName());
        QCOMPARE(step->currentText(), list.at(42).displayName());

        for (QComboBox* menu : {filter, step}) {
            // The spies are attached after the dialog has opened, so they count only the refill
            // caused by showPopup. Rows added singly would show up as insertions, and a second
            // fill as another reset.
            QSignalSpy inserted(menu->model(), &QAbstractItemModel::rowsInserted);
            QSignalSpy resets(menu->model(), &QAbstractItemModel::modelReset);
            menu->showPopup();
            QCOMPARE(inserted.count(), 0);
            QCOMPARE(resets.count(), 1);
            menu->hidePopup();
        }
        QCOMPARE(filter->currentText(), list.at(9000).displayName());
        // Row 0 of the filter stands for no channel, so choosing it must clear the stored id
        // rather than store the first channel's.
        filter->setCurrentIndex(0);
        emit filter->activated(0);
        QCOMPARE(dialog.state().fields().filterChannelId, std::nullopt);
        // With the extra row in front, the last channel is at row kMaxChannels and not at
        // kMaxChannels - 1. A lookup that forgot the shift would miss list.last() here.
        const int last = int(ChannelManager::kMaxChannels);
        step->setCurrentIndex(last);
        emit step->activated(last);
        QCOMPARE(dialog.state().actionSequence().first().targetChannelId,
                 std::optional<QUuid>(list.last().id));
    }

    void saveEnablesWithTheFourConditionsAndCtrlReturnSaves() {
        AutomationRule rule = AutomationPageState::newRule(true);  // new and unstored
        AutomationManager& manager = fresh({});
        const auto dialog = editor(rule);
        auto* save = dialog->findChild<QPushButton*>(QStringLiteral("saveButton"));
        auto* phrase = dialog->findChild<QLineEdit*>(QStringLiteral("triggerPhraseField"));
        QVERIFY(save && phrase);
        QVERIFY(!save->isEnabled());
        // The shortcut is tried while Save is disabled, since it must not become a way round the
        // conditions that hold the button back.
        QTest::keyClick(dialog.get(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(manager.rules().isEmpty());

        phrase->setFocus();
        QTest::keyClicks(phrase, QStringLiteral("go"));
        QVERIFY(!save->isEnabled());  // still no step
        dialog->state().addActionStep(AutomationActionType::showWindow);
        QVERIFY(save->isEnabled());
        // The two backspaces remove "go" and two spaces take its place, so the field is not empty
        // and Save has to look past blanks.
        QTest::keyClicks(phrase, QStringLiteral("\b\b  "));
        QVERIFY(!save->isEnabled());  // a phrase of spaces
        phrase->clear();
        QTest::keyClicks(phrase, QStringLiteral("go"));
        QVERIFY(save->isEnabled());

        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        // The key is sent to the phrase field this time, to show that the line edit does not
        // swallow Ctrl+Return before the dialog's shortcut sees it.
        QTest::keyClick(phrase, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(manager.rules().size(), 1);
        // The stored rule keeps the id it had when the editor was opened, so saving a new rule
        // does not give it another identity.
        QCOMPARE(manager.rules().first().id, rule.id);
        QCOMPARE(manager.rules().first().triggerPhrase, QStringLiteral("go"));
    }

    // The MIDI trigger's event fields and learn button show only once a device is chosen.
    void midiFieldsNeedADevice_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no device") << QString() << false;
        QTest::newRow("a listed device") << QStringLiteral("12345") << true;
    }
    void midiFieldsNeedADevice() {
        QFETCH(QString, device);
        QFETCH(bool, shown);
        AutomationRule rule = midiRule(AutomationMIDIEventType::noteOn, 1, 60, 127);
        // The empty row leaves the device of the rule unset instead of storing an empty id.
        if (!device.isEmpty())
            rule.midiInputDeviceID = device;
        fresh({rule});
        // The lister returns one fixed source, so the result does not depend on the MIDI devices
        // of the machine.
        const auto dialog = editor(rule, [] {
            return QList<MIDIInputSourceInfo>{{QStringLiteral("12345"), QStringLiteral("Pads")}};
        });
        auto* picker = dialog->findChild<QComboBox*>(QStringLiteral("triggerDevicePicker"));
        auto* learn = dialog->findChild<QPushButton*>(QStringLiteral("learnButton"));
        auto* note = dialog->findChild<StepperField*>(QStringLiteral("triggerNoteField"));
        QVERIFY(picker && learn && note);
        QVERIFY(picker->isVisibleTo(dialog.get()));
        // isVisibleTo asks whether the widget would show along with the dialog, so it reports the
        // editor's own hiding and not the state of the window. The device picker is visible in
        // both cases, as it is the way to choose a device.
        QCOMPARE(learn->isVisibleTo(dialog.get()), shown);
        QCOMPARE(note->isVisibleTo(dialog.get()), shown);
    }

    void deleteKeyEditsTextInAFieldAndDeletesElsewhere() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.name = QStringLiteral("Cue");
        AutomationManager& manager = fresh({rule});
        const auto dialog = editor(rule);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("ruleNameField"));
        name->setFocus();
        // Delete removes the character after the cursor, so from position 0 "Cue" becomes "ue".
        // The rule count checked below proves that the key stopped at the field.
        name->setCursorPosition(0);
        QTest::keyClick(name, Qt::Key_Delete);
        QCOMPARE(name->text(), QStringLiteral("ue"));
        QCOMPARE(dialog->state().fields().ruleName, QStringLiteral("ue"));
        QCOMPARE(manager.rules().size(), 1);

        auto* test = dialog->findChild<QPushButton*>(QStringLiteral("testSequenceButton"));
        // With the focus on a button there is no text to edit, so the same key now deletes the
        // rule. The dialog then ends as accepted, just as it does after Save.
        test->setFocus();
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        QTest::keyClick(test, Qt::Key_Delete);
        QCOMPARE(accepted.size(), 1);
        QVERIFY(manager.rules().isEmpty());
    }

    void stepFieldsTakeWhatTheyCanRead() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.actionSequence = {named(AutomationActionType::osc, "/a")};
        fresh({rule});
        const auto dialog = editor(rule);
        const QUuid id = rule.actionSequence.first().id;
        ActionStepRow* row = dialog->row(id);
        QVERIFY(row);
        auto* port = row->findChild<QLineEdit*>(QStringLiteral("oscPortField"));
        port->setFocus();
        port->selectAll();
        // The letter is dropped while the digits around it are kept, so "80a80" leaves 8080. The
        // extra 0 typed later would make 80800, above the highest port 65535, and is refused as it
        // is typed.
        QTest::keyClicks(port, QStringLiteral("80a80"));
        QCOMPARE(port->text(), QStringLiteral("8080"));
        QCOMPARE(dialog->state().step(id)->oscPort, qint64(8080));
        QTest::keyClicks(port, QStringLiteral("0"));  // 80800 is no port
        QCOMPARE(port->text(), QStringLiteral("8080"));

        QLineEdit* delay = row->delayField()->lineEdit();
        delay->setFocus();
        delay->selectAll();
        // The field is in seconds and the step in milliseconds, so 1.25 is stored as 1250. Return
        // commits the text.
        QTest::keyClicks(delay, QStringLiteral("1.25"));
        QTest::keyClick(delay, Qt::Key_Return);
        QCOMPARE(dialog->state().step(id)->delayMs, qint64(1250));
        delay->selectAll();
        // A text that is no number leaves the stored delay alone, and the field goes back to
        // showing it. The display rounds 1.25 to 1.3, but the state still holds 1250, so showing a
        // value must not write it back.
        QTest::keyClicks(delay, QStringLiteral("soon"));
        QTest::keyClick(delay, Qt::Key_Return);
        QCOMPARE(dialog->state().step(id)->delayMs, qint64(1250));
        QCOMPARE(delay->text(), QStringLiteral("1.3"));  // one decimal shown

        // Changing the operation swaps the row's editor in place and back.
        QComboBox* operation = row->operationPicker();
        // The entry is looked up by the operation stored as its data, so the test does not depend
        // on the order of the menu.
        operation->setCurrentIndex(
            operation->findData(static_cast<int>(AutomationActionType::midi)));
        emit operation->activated(operation->currentIndex());
        QVERIFY(row->findChild<StepperField*>(QStringLiteral("midiNoteField")));
        operation->setCurrentIndex(
            operation->findData(static_cast<int>(AutomationActionType::osc)));
        emit operation->activated(operation->currentIndex());
        // The row widget is the same object after two changes of operation, which keeps pointers
        // to it usable. The port typed before the change is still 8080, so a step holds on to its
        // OSC values while it is a MIDI step.
        QCOMPARE(dialog->row(id), row);
        QCOMPARE(row->findChild<QLineEdit*>(QStringLiteral("oscPortField"))->text(),
                 QStringLiteral("8080"));
    }

    void draggingRowThreeOntoRowOneReorders() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.actionSequence = {named(AutomationActionType::osc, "A"),
                               named(AutomationActionType::osc, "B"),
                               named(AutomationActionType::osc, "C")};
        fresh({rule});
        const auto dialog = editor(rule);
        RuleEditorState& state = dialog->state();
        const QUuid a = rule.actionSequence.at(0).id;
        const QUuid c = rule.actionSequence.at(2).id;

        // Text dragged in from elsewhere moves nothing.
        state.beginActionStepDrag(c);
        // A drag of step C is already under way in the state, so the drop is judged by its mime
        // type: the right id carried as plain text must still move nothing.
        QMimeData text;
        text.setText(c.toString(QUuid::WithoutBraces));
        dragOnto(dialog->row(a), &text);
        QCOMPARE(order(state), QStringList({"A", "B", "C"}));

        QMimeData step;
        // toString writes the id in lower case and the test turns it to upper case, so the drop
        // has to read it as an id and not compare the characters.
        step.setData(QString::fromLatin1(ActionStepRow::kDragMimeType),
                     c.toString(QUuid::WithoutBraces).toUpper().toLatin1());
        dragOnto(dialog->row(a), &step);
        // The dropped step takes the place of the row it lands on and the others move down: C on A
        // turns A, B, C into C, A, B. The selection goes with the moved step to index 0, and the
        // drag is over.
        QCOMPARE(order(state), QStringList({"C", "A", "B"}));
        QCOMPARE(state.selectedActionStepIndex(), 0);
        QVERIFY(!state.draggingActionStepID());
        // The rows follow the new order, the same widgets as before.
        const QList<ActionStepRow*> rows = dialog->rowsInOrder();
        QCOMPARE(rows.first()->stepId(), c);
        // The list of rows changes at once, but their positions follow only when the layout runs,
        // so the y values are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(rows.first()->y() < rows.at(1)->y(), 20000);
    }

    // Cards are built for what is on show; scrolled to the end, the list shows the last rule
    // with as many cards as at the start, in stored order.
    void cardsAreBuiltAsTheListScrolls() {
        QList<AutomationRule> rules;
        for (int i = 0; i < 60; ++i)
            rules.append(textRule(QStringLiteral("cue %1").arg(i)));
        AutomationManager& manager = fresh(rules);
        AutomationPage page(manager, nullptr, m_h->store, m_center, {});
        page.resize(600, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, 20000));
        const qsizetype first = page.cards().size();
        // The first count has to be well above nothing and below 60, otherwise the page would
        // either show too little or have built a card for every rule.
        QVERIFY(first >= 5 && first < 60);
        QCOMPARE(page.cards().first()->rule().id, rules.first().id);
        QScrollBar* bar = page.cardList()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        // The bound allows two cards more than at the start. If cards scrolled out of view were
        // kept, the count would climb towards 60.
        QVERIFY(page.cards().size() <= first + 2);
        QCOMPARE(page.cards().last()->rule().id, rules.last().id);
        // The cards must also stand in the order of the list on screen, so each one's y has to
        // exceed that of the card before it.
        for (qsizetype i = 1; i < page.cards().size(); ++i)
            QVERIFY(page.cards().at(i)->y() > page.cards().at(i - 1)->y());
    }

    // At a full rule list the editor's Save keeps the editor open with its edits and says
    // why beside the buttons (following the language at once), and a card's Duplicate says
    // it in an alert; nothing is added.
    void aFullListIsToldWhereARuleIsAdded() {
        QList<AutomationRule> rules;
        for (qsizetype i = 0; i < AutomationManager::kMaxRules; ++i)
            rules.append(textRule(QStringLiteral("cue %1").arg(i)));
        AutomationManager& manager = fresh(rules);
        {
            const auto dialog = editor(AutomationPageState::newRule(true));
            auto* message = dialog->findChild<QLabel*>(QStringLiteral("saveRefusal"));
            QVERIFY(message && message->isHidden());
            // A phrase and a step meet the conditions for Save, so the button is enabled and the
            // full list is the only reason left for a refusal.
            dialog->state().editFields(
                [](RuleEditorState::Fields& f) { f.triggerPhrase = QStringLiteral("go"); });
            dialog->state().addActionStep(AutomationActionType::showWindow);
            QSignalSpy accepted(dialog.get(), &QDialog::accepted);
            dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
            QCOMPARE(accepted.size(), 0);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->state().fields().triggerPhrase, QStringLiteral("go"));
            QVERIFY(message->isVisible());
            QCOMPARE(message->text(), RuleTexts::listFullMessage(true));
            // The language is changed while the message is on show, and the text is read again
            // with no event processing between, so the label has to follow within the write. The
            // store stays in Chinese for the page below, hence the false passed to the text
            // functions there.
            InterfaceText::kLanguage.write(m_h->store, QStringLiteral("zh"));
            QCOMPARE(message->text(), RuleTexts::listFullMessage(false));
        }
        QCOMPARE(manager.rules().size(), AutomationManager::kMaxRules);

        AutomationPage page(manager, nullptr, m_h->store, m_center, {});
        page.resize(700, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, 20000));
        RuleCard* card = page.cards().first();
        // The event is sent straight to the card, so the menu can be checked without a real right
        // click. It carries the position twice, in the card's own coordinates and in those of the
        // screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(30, 30),
                                card->mapToGlobal(QPoint(30, 30)));
        QApplication::sendEvent(card, &event);
        auto* menu = card->findChild<QMenu*>();
        QVERIFY(menu);
        // Duplicate is reached by its place as the second action, so a change in the order of the
        // menu has to be matched here.
        menu->actions().at(1)->trigger();
        auto* box = page.findChild<QMessageBox*>(QStringLiteral("ruleListFullAlert"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), RuleTexts::listFullTitle(false));
        QCOMPARE(box->text(), RuleTexts::listFullMessage(false));
        QCOMPARE(manager.rules().size(), AutomationManager::kMaxRules);
        box->close();
    }

    // A switch the settings file has no room for goes back, and an alert says why.
    void aSwitchTheSettingsFileHasNoRoomForGoesBack() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.isEnabled = true;
        AutomationManager& manager = fresh({rule});
        // The loop below reads the stored bytes through a pointer-like result, so the list has to
        // be in the store before it is measured.
        manager.saveRules();
        // Switched off, the list's text grows by a byte: its base64, by four when the text's
        // length is a multiple of three.
        while (m_h->store.dataValue(AutomationManager::kRules.key())->size() % 3 != 0) {
            rule.name += QLatin1Char('x');
            QVERIFY(!manager.updateRule(rule));
        }
        // The file is filled only after the rule has its final length, since the renaming in the
        // loop needs room to be stored.
        QVERIFY(fillSettingsFile(m_h->store, StoredRecordList::kMaxFileBytes, 0));
        AutomationPage page(manager, nullptr, m_h->store, m_center, {});
        page.resize(700, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, 20000));
        auto* toggle =
            page.cards().first()->findChild<ToggleSwitch*>(QStringLiteral("ruleEnabledSwitch"));
        QVERIFY(toggle && toggle->isChecked());
        // The click, the refused store and the return of the switch all happen within this call,
        // so the next lines check without waiting. The manager's rule must be unchanged too, or
        // the switch and the rule would disagree.
        toggle->click();
        QVERIFY(toggle->isChecked());
        QVERIFY(manager.rules().first().isEnabled);
        auto* box = page.findChild<QMessageBox*>(QStringLiteral("ruleListFullAlert"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Change Not Saved"));
        QCOMPARE(box->text(), StoredRecordList::fileFullMessage(true));
        box->close();
    }

    void pageShowsCardsAndOpensTheEditor() {
        AutomationManager& manager = fresh({});
        AutomationPage page(manager, nullptr, m_h->store, m_center, {});
        page.resize(700, 600);
        page.show();
        QVERIFY(page.showsEmptyState());

        m_center.post(QString::fromLatin1(AutomationPageState::kAddNotification));
        QTRY_VERIFY_WITH_TIMEOUT(page.editor() != nullptr, 20000);
        // The add request opens an editor on a rule that the manager does not have yet; it enters
        // the list only through Save.
        QVERIFY(manager.rules().isEmpty());
        RuleEditorDialog* editor = page.editor();
        editor->state().editFields(
            [](RuleEditorState::Fields& f) { f.triggerPhrase = QStringLiteral("go"); });
        editor->state().addActionStep(AutomationActionType::hideWindow);
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("saveButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page.editor() == nullptr, 20000);
        QVERIFY(!page.state().editingRule());
        QVERIFY(!page.showsEmptyState());
        QCOMPARE(page.cards().size(), 1);
        RuleCard* card = page.cards().first();
        // The rule was saved with a phrase but no name, so the card shows a substitute title.
        QCOMPARE(card->shownTexts().first(), QStringLiteral("Untitled Rule"));

        // The switch goes through the manager; the same card shows the stored rule.
        QTest::mouseClick(card->enableSwitch(), Qt::LeftButton);
        QVERIFY(!manager.rules().first().isEnabled);
        // Storing the change refreshes the card in place. The pointer taken before the click
        // therefore stays good for the checks and the click that follow.
        QCOMPARE(page.cards().first(), card);
        QVERIFY(!card->enableSwitch()->isChecked());

        // A click on the card opens its editor on the next turn.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(30, 30));
        QVERIFY(page.editor() == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(page.editor() != nullptr, 20000);
        QCOMPARE(page.editor()->state().rule()->id, manager.rules().first().id);
        // Rejecting the dialog closes it without touching the rule, and the page forgets its
        // editor a little later, hence the wait.
        page.editor()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(page.editor() == nullptr, 20000);

        // The language changes the cards at once.
        InterfaceText::kLanguage.write(m_h->store, QStringLiteral("zh"));
        QCOMPARE(page.cards().first()->shownTexts().at(1), QStringLiteral("消息触发: 「go」"));

        // Delete asks first.
        page.cards().first()->confirmDelete();
        // The alert is found right after confirmDelete returns, so it is shown without blocking. A
        // call that waited for the answer would hang the test here.
        auto* box = page.findChild<QMessageBox*>(QStringLiteral("deleteRuleAlert"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("确定要删除规则「go」吗？此操作无法撤销。"));
        QAbstractButton* remove = nullptr;
        // The button is searched by its role, because its label changes with the language, which
        // is Chinese by now.
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                remove = button;
        }
        QVERIFY(remove);
        remove->click();
        // The rule is gone as soon as the click returns, and with the last rule removed the page
        // goes back to its empty state.
        QVERIFY(manager.rules().isEmpty());
        QVERIFY(page.showsEmptyState());
    }
};

QTEST_MAIN(TestAutomationPage)
#include "tst_automation_page.moc"
