/*
 * Shows the keywords as a list of cards, or a badge and title when there are none, and opens the
 * editor. The page is the list's source: rebuild() stores the keywords in m_rows and hands over a
 * matching row for each, createCard() makes blank cards and bindCard() fills them by row index.
 * Adding, whether by notification or newKeyword(), and editing from a card both end in edit(),
 * which reuses an open editor.
 */
#include "management/ui/keyword_management_view.h"

#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "management/keyword_editor_state.h"
#include "management/ui/keyword_card_view.h"
#include "management/ui/keyword_edit_dialog.h"
#include "management/ui/management_style.h"
#include "model/keyword_manager.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/uuid_key.h"

namespace {
// The empty page's badge: a circle with a soft accent gradient and the key symbol.
QPixmap emptyBadge(const QPalette& palette) {
    // 200 pixels at ratio 2 make a canvas of 100, in which the coordinates below are given; the 48
    // wide symbol is centred at (100 - 48) / 2 = 26.
    QPixmap pixmap(200, 200);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette.color(QPalette::Highlight);
    QLinearGradient gradient(0, 0, 100, 100);
    QColor from = accent, to = accent;
    from.setAlphaF(0.2f);
    to.setAlphaF(0.1f);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(0, 0, 100, 100));
    ManagementStyle::symbol(QStringLiteral("key"), accent).paint(&painter, QRect(26, 26, 48, 48));
    return pixmap;
}
}  // namespace

KeywordManagementView::KeywordManagementView(KeywordManager& keywords, SettingsStore& settings,
                                             AlertPresenter& alerts,
                                             NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent),
      m_keywords(keywords),
      m_settings(settings),
      m_alerts(alerts),
      m_language(settings, InterfaceText::kLanguage),
      m_stack(new QStackedWidget(this)),
      m_empty(new QWidget),
      m_emptyIcon(new QLabel),
      m_emptyTitle(new QLabel),
      m_list(new CardListView(*this)) {
    setObjectName(QStringLiteral("keywordsPage"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(20);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    QFont titleFont = m_emptyTitle->font();
    titleFont.setPointSizeF(18);
    titleFont.setWeight(QFont::DemiBold);
    m_emptyTitle->setFont(titleFont);
    emptyLayout->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);

    m_list->setObjectName(QStringLiteral("keywordCards"));
    m_list->setColumnMargins(QMargins(16, 16, 16, 16));
    m_list->setSpacing(12);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(&keywords, &KeywordManager::keywordsChanged, this, &KeywordManagementView::rebuild);
    connect(&m_language, &SettingBindingBase::changed, this, &KeywordManagementView::relabel);
    notifications.observe(QStringLiteral("SettingsAddKeyword"), this,
                          [this](const Notification&) { newKeyword(); });
    // The manager's signal covers later changes only, so the first fill is done here.
    rebuild();
    relabel();
}

// Left to the base class, the list would be deleted as a child only after this class's members,
// m_rows among them, are destroyed.
KeywordManagementView::~KeywordManagementView() {
    delete m_list;  // before the page, its source, is gone
}

KeywordCardView* KeywordManagementView::card(const QUuid& keywordId) const {
    // The 0 matches the first value of the rows built in rebuild(). The cast holds because
    // createCard() makes only KeywordCardView.
    return static_cast<KeywordCardView*>(m_list->card(0, keywordId));
}

KeywordEditDialog* KeywordManagementView::editor() const {
    return m_editor;
}

void KeywordManagementView::newKeyword() {
    edit(KeywordEditorState::newKeyword());
}

void KeywordManagementView::edit(const Keyword& keyword) {
    m_editingKeyword = keyword;
    if (m_editor) {
        // Loading the record discards unsaved edits in the open editor.
        m_editor->setKeyword(keyword);
        m_editor->raise();
        return;
    }
    m_editor = new KeywordEditDialog(keyword, m_keywords, m_settings, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    // Cleared on finished, so the next edit() builds a new dialog instead of loading one that is
    // about to be deleted.
    connect(m_editor, &QDialog::finished, this, [this] {
        m_editingKeyword.reset();
        m_editor = nullptr;
    });
    m_editor->open();
}

void KeywordManagementView::rebuild() {
    // m_rows has to be replaced before setRows(), since bindCard() looks keywords up in it by the
    // same index.
    m_rows = CardListView::firstOfEachId(m_keywords.keywords());
    // The third value is 1 for a keyword with an alert or MIDI trigger, or both, and 0 for one
    // with neither.
    QList<CardListView::Row> rows;
    rows.reserve(m_rows.size());
    // Trigger marks take a line of their own.
    for (const Keyword& keyword : std::as_const(m_rows))
        rows.append({0, keyword.id, keyword.triggerAlert || keyword.triggerMIDI ? 1 : 0, true});
    m_list->setRows(std::move(rows));
    m_stack->setCurrentWidget(m_rows.isEmpty() ? m_empty : static_cast<QWidget*>(m_list));
}

QWidget* KeywordManagementView::createCard(int) {
    // The card starts on an empty keyword until bindCard() sets one. The lambda copies its keyword
    // because the queued call runs after the reference may have gone, and with the page as context
    // the call is dropped if the page is destroyed first.
    return new KeywordCardView(
        Keyword(), m_keywords, m_settings, m_alerts, [this](const Keyword& keyword) {
            // The editor opens after the click has been handled.
            QMetaObject::invokeMethod(
                this, [this, keyword] { edit(keyword); }, Qt::QueuedConnection);
        });
}

bool KeywordManagementView::bindCard(QWidget* card, int row) {
    return static_cast<KeywordCardView*>(card)->setKeyword(m_rows.at(row));
}

void KeywordManagementView::relabel() {
    m_emptyTitle->setText(InterfaceText::pick(QStringLiteral("No Keywords"),
                                              QStringLiteral("还没有关键词"), m_settings));
    m_emptyIcon->setPixmap(emptyBadge(palette()));
    m_list->setAccessibleName(
        InterfaceText::pick(QStringLiteral("Keywords"), QStringLiteral("关键词"), m_settings));
}
