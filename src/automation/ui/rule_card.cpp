/*
 * Builds a clickable card for one stored rule, fills it from copies of that rule and turns the
 * user's actions into calls on the page state. The constructor leaves the labels empty, so setRule
 * has to run before the card says anything. Flips, duplicates and deletions may come back with a
 * refusal, which showRefusal puts in a message box. Menus and boxes open without blocking: their
 * handlers run later, on a rule copied beforehand.
 */
#include "automation/ui/rule_card.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "automation/automation_page_state.h"
#include "platform/interface_text.h"
#include "widgets/symbol_icons.h"
#include "widgets/toggle_switch.h"

namespace {

// The scale multiplies the inherited point size, so the lines keep their proportions under another
// application font: at 10 points, 1.1 gives 11 and 0.9 gives 9.
QLabel* textLine(QWidget* parent, QFont::Weight weight, qreal scale, bool secondary) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // names, phrases and device names are not markup
    label->setWordWrap(true);
    QFont font = label->font();
    font.setWeight(weight);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    // Mouse events pass through the text to the card, so a click on a line counts as a click on
    // the card.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

RuleCard::RuleCard(AutomationPageState& page, QWidget* parent)
    : RoundedPanel(12, parent), m_page(page) {
    setObjectName(QStringLiteral("ruleCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    m_name = textLine(this, QFont::DemiBold, 1.1, false);
    m_trigger = textLine(this, QFont::Normal, 1.0, true);
    m_details = textLine(this, QFont::Normal, 0.9, true);
    m_summary = textLine(this, QFont::Normal, 0.9, true);
    for (QLabel* label : {m_name, m_trigger, m_details, m_summary})
        column->addWidget(label);
    row->addLayout(column, 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("ruleEnabledSwitch"));
    m_edit = new QToolButton(this);
    m_edit->setObjectName(QStringLiteral("ruleEditButton"));
    m_edit->setAutoRaise(true);
    m_edit->setIcon(SymbolIcons::tintedThemeIcon(QStringLiteral("go-next-symbolic"),
                                                 palette().color(QPalette::PlaceholderText)));
    controls->addWidget(m_switch);
    controls->addWidget(m_edit);
    row->addLayout(controls);
    row->setAlignment(controls, Qt::AlignTop | Qt::AlignRight);

    // The manager flips the stored rule; the card shows it when the page rebuilds it. A flip the
    // store refuses puts the switch back, saying why.
    connect(m_switch, &ToggleSwitch::clicked, this, [this] {
        if (const auto refusal = m_page.toggleRule(m_rule)) {
            // The click has already moved the switch, while m_rule still holds what setRule last
            // stored, so the switch returns to that.
            m_switch->setChecked(m_rule.isEnabled);
            showRefusal(*refusal);
        }
    });
    connect(m_edit, &QToolButton::clicked, this, [this] { m_page.editRule(m_rule); });
}

// Reads the language at the moment of the call, so a menu or box opened after a language change
// has the new words.
QString RuleCard::text(const QString& en, const QString& zh) const {
    return InterfaceText::pick(en, zh, m_page.settings());
}

// Each write is made only after a comparison, so giving the card an unchanged rule touches no
// widget and returns false. The name label is filled first because the accessible names below are
// built from its text.
bool RuleCard::setRule(const AutomationRule& rule, const RuleTexts::Context& context) {
    m_rule = rule;
    const bool en = context.english;
    bool changed = false;
    const auto show = [&changed](QLabel* label, const QString& text) {
        if (label->text() != text) {
            label->setText(text);
            changed = true;
        }
    };
    const auto setShown = [&changed](QWidget* widget, bool shown) {
        // isHidden() is the label's own flag. isVisible() would also be false while the page is
        // off screen, and a change would then be reported for a label that is already right.
        if (widget->isHidden() == shown) {
            widget->setVisible(shown);
            changed = true;
        }
    };
    show(m_name, RuleTexts::displayName(rule.name, en));
    if (rule.triggerType == AutomationTriggerType::message) {
        show(m_trigger, RuleTexts::messageTriggerSummary(rule, en));
        show(m_details, RuleTexts::messageTriggerDetails(rule, context));
        setShown(m_details, true);
    } else {
        show(m_trigger, RuleTexts::midiTriggerSummary(rule, en));
        const std::optional<QString> listen = RuleTexts::midiListenDeviceText(rule, context);
        // Without a device text the label is both emptied and hidden, so the details of an earlier
        // message rule cannot stay in it.
        show(m_details, listen.value_or(QString()));
        setShown(m_details, listen.has_value());
    }
    show(m_summary, RuleTexts::actionSequenceSummary(rule, context));
    if (m_switch->isChecked() != rule.isEnabled) {
        // Blocked so that a value coming from the stored rule is not announced as if the user had
        // flipped the switch.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(rule.isEnabled);
        changed = true;
    }
    const QString shownName = m_name->text();
    const QString switchName =
        text(QStringLiteral("Enabled: "), QStringLiteral("启用：")) + shownName;
    const QString editName = text(QStringLiteral("Edit: "), QStringLiteral("编辑：")) + shownName;
    // A rule shown as Lamp gives "Enabled: Lamp" and "Edit: Lamp". A language change alters these
    // prefixes even when the rule is the same, so the tooltip is renewed here without a check of
    // its own.
    if (m_switch->accessibleName() != switchName || m_edit->accessibleName() != editName ||
        accessibleName() != shownName) {
        m_switch->setAccessibleName(switchName);
        m_edit->setAccessibleName(editName);
        m_edit->setToolTip(text(QStringLiteral("Edit"), QStringLiteral("编辑")));
        setAccessibleName(shownName);
        changed = true;
    }
    return changed;
}

QStringList RuleCard::shownTexts() const {
    QStringList texts;
    for (QLabel* label : {m_name, m_trigger, m_details, m_summary}) {
        // Goes by the hidden flag, so the result is also right for a card that is not on screen. A
        // MIDI rule without a device text gives three lines, not four.
        if (!label->isHidden())
            texts.append(label->text());
    }
    return texts;
}

void RuleCard::mouseReleaseEvent(QMouseEvent* event) {
    RoundedPanel::mouseReleaseEvent(event);
    // A press that is dragged off the card and released outside it does nothing, which lets the
    // user back out of a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_page.editRule(m_rule);
}

void RuleCard::contextMenuEvent(QContextMenuEvent* event) {
    // The rule shown when the menu opened, even when the card shows another one by the time
    // an item is chosen.
    const AutomationRule rule = m_rule;
    // popup() returns at once, so the menu has to live on the heap. It deletes itself on closing,
    // or goes with the card, its parent.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(text(QStringLiteral("Edit"), QStringLiteral("编辑")), this,
                    [this, rule] { m_page.editRule(rule); });
    menu->addAction(text(QStringLiteral("Duplicate"), QStringLiteral("复制")), this, [this, rule] {
        if (const auto refusal = m_page.duplicateRule(rule))
            showRefusal(*refusal);
    });
    menu->addAction(text(QStringLiteral("Delete"), QStringLiteral("删除")), this,
                    [this, rule] { confirmDelete(rule); });
    menu->popup(event->globalPos());
}

// The box belongs to the window rather than to the card, so it stays open if the page drops this
// card in the meantime.
void RuleCard::showRefusal(AutomationManager::Refusal refusal) {
    const bool en = InterfaceText::isEnglish(m_page.settings());
    auto* box =
        new QMessageBox(QMessageBox::Information, RuleTexts::refusalTitle(refusal, en),
                        RuleTexts::refusalMessage(refusal, en), QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("ruleListFullAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(text(QStringLiteral("OK"), QStringLiteral("确定")), QMessageBox::AcceptRole);
    box->open();
}

void RuleCard::confirmDelete() {
    confirmDelete(m_rule);
}

void RuleCard::confirmDelete(const AutomationRule& rule) {
    const bool en = InterfaceText::isEnglish(m_page.settings());
    auto* box =
        new QMessageBox(QMessageBox::Warning, RuleTexts::deleteAlertTitle(en),
                        RuleTexts::deleteAlertMessage(rule, en), QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("deleteRuleAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(text(QStringLiteral("Cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    // The handler below compares against this pointer, so Cancel changes nothing. Cancel has the
    // reject role, which makes it the button that Escape stands for.
    QPushButton* remove = box->addButton(text(QStringLiteral("Delete"), QStringLiteral("删除")),
                                         QMessageBox::DestructiveRole);
    AutomationPageState* page = &m_page;
    const QPointer<RuleCard> card(this);
    // The page is the receiver, not the card: the answer must still count when the card has been
    // destroyed while the box was open. The rule is captured by value for the same reason. The
    // card is tested after deleteRule, since that call may itself lead to its removal, and is
    // needed only to show a refusal.
    connect(box, &QMessageBox::buttonClicked, page,
            [page, card, remove, rule](QAbstractButton* clicked) {
                if (clicked != remove)
                    return;
                if (const auto refusal = page->deleteRule(rule); refusal && card)
                    card->showRefusal(*refusal);
            });
    box->open();
}
