#include "automation/ui/rule_card.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "automation/automation_page_state.h"
#include "platform/interface_text.h"
#include "widgets/symbol_icons.h"
#include "widgets/toggle_switch.h"

namespace {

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
            m_switch->setChecked(m_rule.isEnabled);
            showRefusal(*refusal);
        }
    });
    connect(m_edit, &QToolButton::clicked, this, [this] { m_page.editRule(m_rule); });
}

QString RuleCard::text(const QString& en, const QString& zh) const {
    return InterfaceText::pick(en, zh, m_page.settings());
}

void RuleCard::setRule(const AutomationRule& rule, const RuleTexts::Context& context) {
    m_rule = rule;
    const bool en = context.english;
    m_name->setText(RuleTexts::displayName(rule.name, en));
    if (rule.triggerType == AutomationTriggerType::message) {
        m_trigger->setText(RuleTexts::messageTriggerSummary(rule, en));
        m_details->setText(RuleTexts::messageTriggerDetails(rule, context));
        m_details->setVisible(true);
    } else {
        m_trigger->setText(RuleTexts::midiTriggerSummary(rule, en));
        const std::optional<QString> listen = RuleTexts::midiListenDeviceText(rule, context);
        m_details->setText(listen.value_or(QString()));
        m_details->setVisible(listen.has_value());
    }
    m_summary->setText(RuleTexts::actionSequenceSummary(rule, context));
    {
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(rule.isEnabled);
    }
    const QString shownName = m_name->text();
    m_switch->setAccessibleName(text(QStringLiteral("Enabled: "), QStringLiteral("启用：")) +
                                shownName);
    m_edit->setAccessibleName(text(QStringLiteral("Edit: "), QStringLiteral("编辑：")) + shownName);
    m_edit->setToolTip(text(QStringLiteral("Edit"), QStringLiteral("编辑")));
    setAccessibleName(shownName);
}

QStringList RuleCard::shownTexts() const {
    QStringList texts;
    for (QLabel* label : {m_name, m_trigger, m_details, m_summary}) {
        if (!label->isHidden())
            texts.append(label->text());
    }
    return texts;
}

void RuleCard::mouseReleaseEvent(QMouseEvent* event) {
    RoundedPanel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_page.editRule(m_rule);
}

void RuleCard::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(text(QStringLiteral("Edit"), QStringLiteral("编辑")), this,
                    [this] { m_page.editRule(m_rule); });
    menu->addAction(text(QStringLiteral("Duplicate"), QStringLiteral("复制")), this, [this] {
        if (const auto refusal = m_page.duplicateRule(m_rule))
            showRefusal(*refusal);
    });
    menu->addAction(text(QStringLiteral("Delete"), QStringLiteral("删除")), this,
                    &RuleCard::confirmDelete);
    menu->popup(event->globalPos());
}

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
    const bool en = InterfaceText::isEnglish(m_page.settings());
    auto* box =
        new QMessageBox(QMessageBox::Warning, RuleTexts::deleteAlertTitle(en),
                        RuleTexts::deleteAlertMessage(m_rule, en), QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("deleteRuleAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(text(QStringLiteral("Cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(text(QStringLiteral("Delete"), QStringLiteral("删除")),
                                         QMessageBox::DestructiveRole);
    const AutomationRule rule = m_rule;
    AutomationPageState* page = &m_page;
    connect(box, &QMessageBox::buttonClicked, page, [page, remove, rule](QAbstractButton* clicked) {
        if (clicked == remove)
            page->deleteRule(rule);
    });
    box->open();
}
