#include "automation/ui/automation_page.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "automation/automation_manager.h"
#include "automation/ui/rule_card.h"
#include "automation/ui/rule_editor_dialog.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/setting_binding.h"
#include "platform/uuid_key.h"
#include "widgets/symbol_icons.h"

namespace {

// The empty state's disc: a gradient of the accent colour with the automation symbol.
class EmptyStateIcon : public QWidget {
public:
    explicit EmptyStateIcon(QWidget* parent) : QWidget(parent) { setFixedSize(100, 100); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor accent = palette().color(QPalette::Highlight);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        QColor start = accent;
        start.setAlphaF(0.2f);
        QColor end = accent;
        end.setAlphaF(0.1f);
        gradient.setColorAt(0, start);
        gradient.setColorAt(1, end);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(rect());
        const QIcon icon = SymbolIcons::tintedThemeIcon(
            QStringLiteral("applications-engineering-symbolic"), accent);
        icon.paint(&painter, QRect(26, 26, 48, 48));
    }
};

}  // namespace

AutomationPage::AutomationPage(AutomationManager& automation, const ChannelManager* channels,
                               SettingsStore& settings, NotificationCenter& notifications,
                               AutomationPageState::SourceLister listSources, QWidget* parent)
    : QWidget(parent),
      m_state(new AutomationPageState(automation, channels, settings, notifications,
                                      std::move(listSources), this)),
      m_language(new SettingBinding<QString>(settings, InterfaceText::kLanguage, this)) {
    setObjectName(QStringLiteral("automationPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("automationEmptyState"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(20);
    empty->addStretch(1);
    empty->addWidget(new EmptyStateIcon(m_empty), 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_emptyTitle = new QLabel(m_empty);
    QFont title = m_emptyTitle->font();
    title.setPointSizeF(title.pointSizeF() * 1.4);
    title.setWeight(QFont::DemiBold);
    m_emptyTitle->setFont(title);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    m_emptyText->setContentsMargins(40, 0, 40, 0);
    texts->addWidget(m_emptyTitle);
    texts->addWidget(m_emptyText);
    empty->addLayout(texts);
    empty->addStretch(1);
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("automationRuleList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(m_scroll);
    m_cardsLayout = new QVBoxLayout(list);
    m_cardsLayout->setContentsMargins(16, 16, 16, 16);
    m_cardsLayout->setSpacing(12);
    m_cardsLayout->addStretch(1);
    m_scroll->setWidget(list);
    m_stack->addWidget(m_scroll);

    connect(m_state, &AutomationPageState::cardsChanged, this, &AutomationPage::rebuildCards);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &AutomationPage::buildMoreCards);
    connect(m_state, &AutomationPageState::editingRuleChanged, this, &AutomationPage::syncEditor);
    connect(m_language, &SettingBindingBase::changed, this, &AutomationPage::relabel);
    relabel();
}

QList<RuleCard*> AutomationPage::cards() const {
    QList<RuleCard*> ordered;
    for (const AutomationRule& rule : m_state->rules()) {
        if (RuleCard* card = m_cards.value(rule.id); card != nullptr && !ordered.contains(card))
            ordered.append(card);
    }
    return ordered;
}

RuleEditorDialog* AutomationPage::editor() const {
    return m_editor;
}

bool AutomationPage::showsEmptyState() const {
    return m_stack->currentWidget() == m_empty;
}

void AutomationPage::relabel() {
    const bool en = m_state->isEnglish();
    m_emptyTitle->setText(en ? QStringLiteral("No Automation Rules")
                             : QStringLiteral("还没有自动化规则"));
    m_emptyText->setText(
        en ? QStringLiteral("Create automation rules to control your devices from speech")
           : QStringLiteral("创建自动化规则，让语音识别自动控制您的设备"));
    setAccessibleName(en ? QStringLiteral("Automation") : QStringLiteral("自动化"));
    m_scroll->setAccessibleName(accessibleName());
    rebuildCards();
}

int AutomationPage::neededCardCount() const {
    // Cards are built for what is shown and one screen beyond, at an estimated height that
    // errs low; scrolling further builds the next ones.
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const int screen = std::max(m_scroll->viewport()->height(), 400);
    const int reach = bar->value() + 2 * screen;
    const int count = std::max(kFirstCards, reach / kCardHeightEstimate + 1);
    return std::min(count, static_cast<int>(m_state->rules().size()));
}

void AutomationPage::buildMoreCards() {
    if (neededCardCount() > m_builtCount)
        rebuildCards();
}

void AutomationPage::rebuildCards() {
    const QList<AutomationRule>& rules = m_state->rules();
    const RuleTexts::Context context = m_state->textContext();
    const int count = std::max(neededCardCount(), std::min(m_builtCount, int(rules.size())));
    UuidSet shown;
    for (int i = 0; i < count; ++i)
        shown.insert(rules.at(i).id);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!shown.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    int position = 0;
    UuidSet placed;
    for (int i = 0; i < count; ++i) {
        const AutomationRule& rule = rules.at(i);
        if (placed.contains(rule.id))
            continue;  // a repeated id shows once
        placed.insert(rule.id);
        RuleCard* card = m_cards.value(rule.id);
        if (card == nullptr) {
            card = new RuleCard(*m_state);
            m_cards.insert(rule.id, card);
        }
        card->setRule(rule, context);
        if (m_cardsLayout->indexOf(card) != position) {
            m_cardsLayout->removeWidget(card);
            m_cardsLayout->insertWidget(position, card);
        }
        ++position;
    }
    m_builtCount = count;
    m_stack->setCurrentWidget(rules.isEmpty() ? m_empty : static_cast<QWidget*>(m_scroll));
}

void AutomationPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    buildMoreCards();
}

void AutomationPage::syncEditor() {
    const std::optional<AutomationRule>& rule = m_state->editingRule();
    if (!rule) {
        if (m_editor)
            m_editor->close();
        return;
    }
    if (m_editor) {
        m_editor->setRule(*rule);
        return;
    }
    // The automation manager posts captured MIDI events on the default centre.
    m_editor = new RuleEditorDialog(
        *rule, m_state->automationManager(), m_state->channelManager(), m_state->settings(),
        NotificationCenter::defaultCenter(), [this] { return m_state->listMidiSources(); }, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_editor, &QDialog::finished, m_state, &AutomationPageState::closeEditor);
    m_editor->open();
}
