/*
 * Lists the automation rules as cards, or shows an empty state when there are none, and opens the
 * rule editor as a sheet over the page. The page state drives it: a change of cards leads to
 * rebuildCards(), a change of the edited rule to syncEditor(), and a change of language to
 * relabel(). rebuildCards() takes a copy of the rules and of the text context and gives the list a
 * row for each; the list then calls back createCard() and bindCard(), which read those copies. Row
 * numbers are therefore only meaningful against the current m_rows.
 */
#include "automation/ui/automation_page.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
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
        // Read from the palette on each paint, so the disc follows a change of the accent colour.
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
        // Centred in the disc: 26 + 48 + 26 makes the fixed width of 100.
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
    // Relative to the interface font, so a 10 pt font gives a 14 pt title.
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

    // The page itself is the list's source of cards, which ties the list's life to the page's (see
    // the destructor).
    m_list = new CardListView(*this, m_stack);
    m_list->setObjectName(QStringLiteral("automationRuleList"));
    m_list->setColumnMargins(QMargins(16, 16, 16, 16));
    m_list->setSpacing(12);
    m_stack->addWidget(m_list);

    connect(m_state, &AutomationPageState::cardsChanged, this, &AutomationPage::rebuildCards);
    connect(m_state, &AutomationPageState::editingRuleChanged, this, &AutomationPage::syncEditor);
    connect(m_language, &SettingBindingBase::changed, this, &AutomationPage::relabel);
    // Also builds the first rows, since relabel() ends in rebuildCards().
    relabel();
}

AutomationPage::~AutomationPage() {
    // Left to Qt, the list would go in the QWidget destructor, after m_rows and the page's
    // createCard() and bindCard() no longer exist.
    delete m_list;  // before the page, its source, is gone
}

QList<RuleCard*> AutomationPage::cards() const {
    QList<RuleCard*> cards;
    // The cast holds because createCard() makes nothing but RuleCards.
    for (QWidget* card : m_list->cards())
        cards.append(static_cast<RuleCard*>(card));
    return cards;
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
    m_list->setAccessibleName(accessibleName());
    // The cards' texts are formed with the language held in m_textContext, so that context has to
    // be taken anew and the cards bound again.
    rebuildCards();
}

void AutomationPage::rebuildCards() {
    // Both copies are replaced before setRows(), because bindCard() reads them by row number and
    // must not meet new rows with old rules.
    m_rows = CardListView::firstOfEachId(m_state->rules());
    m_textContext = m_state->textContext();
    QList<CardListView::Row> rows;
    rows.reserve(m_rows.size());
    for (const AutomationRule& rule : std::as_const(m_rows)) {
        // Rules alike in their lines are alike in height, unless a line wraps.
        int shape = rule.triggerType == AutomationTriggerType::message ? 1 : 0;
        // An id of nothing but spaces counts as no device.
        if (rule.midiInputDeviceID && !rule.midiInputDeviceID->trimmed().isEmpty())
            shape |= 2;
        bool flashes = false;
        for (const AutomationActionStep& step : rule.actionSequence)
            flashes = flashes || step.operation == AutomationActionType::flashScreen;
        // The low three bits are flags and the step count sits above them, so they cannot collide.
        // A message rule with two steps, one of them a flash, gives 1 + 4 + 16 = 21; a MIDI rule
        // with a device and three other steps gives 2 + 24 = 26.
        shape |= (flashes ? 4 : 0) | int(rule.actionSequence.size() << 3);
        rows.append({0, rule.id, shape, true});
    }
    m_list->setRows(std::move(rows));
    m_stack->setCurrentWidget(m_rows.isEmpty() ? m_empty : static_cast<QWidget*>(m_list));
}

// There is one kind of card, so the argument is unused. The card has no rule until bindCard()
// gives it one.
QWidget* AutomationPage::createCard(int) {
    return new RuleCard(*m_state);
}

bool AutomationPage::bindCard(QWidget* card, int row) {
    return static_cast<RuleCard*>(card)->setRule(m_rows.at(row), m_textContext);
}

// Brings the sheet in line with the state: no edited rule closes it, a rule with the sheet already
// there is loaded into it, and otherwise a new sheet opens. At most one sheet is thus held at a
// time.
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
    // Deletion clears the QPointer m_editor, so the next edit builds a new sheet.
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    // However the sheet is closed, by the user or by syncEditor(), the state is told. In the
    // second case it has no edited rule any more, so closeEditor() has to accept that.
    connect(m_editor, &QDialog::finished, m_state, &AutomationPageState::closeEditor);
    // Modal to the settings window, but returns at once, unlike exec(); the result arrives through
    // the finished signal.
    m_editor->open();
}
