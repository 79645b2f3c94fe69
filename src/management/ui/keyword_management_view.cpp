#include "management/ui/keyword_management_view.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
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
      m_scroll(new QScrollArea),
      m_cardColumn(new QVBoxLayout) {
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

    auto* column = new QWidget;
    column->setLayout(m_cardColumn);
    m_cardColumn->setContentsMargins(16, 16, 16, 16);
    m_cardColumn->setSpacing(12);
    m_cardColumn->addStretch(1);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(column);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(&keywords, &KeywordManager::keywordsChanged, this, &KeywordManagementView::rebuild);
    connect(&m_language, &SettingBindingBase::changed, this, &KeywordManagementView::relabel);
    notifications.observe(QStringLiteral("SettingsAddKeyword"), this,
                          [this](const Notification&) { newKeyword(); });
    rebuild();
    relabel();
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
        m_editor->setKeyword(keyword);
        m_editor->raise();
        return;
    }
    m_editor = new KeywordEditDialog(keyword, m_keywords, m_settings, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_editor, &QDialog::finished, this, [this] {
        m_editingKeyword.reset();
        m_editor = nullptr;
    });
    m_editor->open();
}

void KeywordManagementView::rebuild() {
    const QList<Keyword> keywords = m_keywords.keywords();
    UuidHash<KeywordCardView*> kept;
    // Cards are kept by id and put in stored order; a repeated id gets one card.
    int position = 0;
    for (const Keyword& keyword : keywords) {
        if (kept.contains(keyword.id))
            continue;
        KeywordCardView* card = m_cards.take(keyword.id);
        if (card) {
            card->setKeyword(keyword);
        } else {
            card = new KeywordCardView(keyword, m_keywords, m_settings, m_alerts, {});
            card->setEditAction([this, card] {
                // The editor opens after the click has been handled.
                const Keyword shown = card->keyword();
                QMetaObject::invokeMethod(
                    this, [this, shown] { edit(shown); }, Qt::QueuedConnection);
            });
        }
        m_cardColumn->insertWidget(position++, card);
        kept.insert(keyword.id, card);
    }
    qDeleteAll(m_cards);
    m_cards = std::move(kept);
    m_stack->setCurrentWidget(keywords.isEmpty() ? m_empty : static_cast<QWidget*>(m_scroll));
}

void KeywordManagementView::relabel() {
    m_emptyTitle->setText(InterfaceText::pick(QStringLiteral("No Keywords"),
                                              QStringLiteral("还没有关键词"), m_settings));
    m_emptyIcon->setPixmap(emptyBadge(palette()));
}
