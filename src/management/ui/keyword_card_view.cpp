/*
 * Shows one keyword as a card and offers edit, duplicate and delete on it. setKeyword() swaps the
 * record, then bindActions() rebuilds the actions around a copy of it and relabel() refreshes the
 * labels and the dot. A language or palette change runs relabel() alone, since the actions read
 * the language when they run. Refusals from the keyword manager are shown through the alert
 * presenter.
 */
#include "management/ui/keyword_card_view.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "management/duplication.h"
#include "management/keyword_editor_state.h"
#include "management/management_texts.h"
#include "management/ui/management_style.h"
#include "model/keyword_manager.h"
#include "platform/interface_text.h"
#include "widgets/styled_text_layout.h"

namespace {
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel guesses the format by default, so a keyword that looks like HTML would be rendered
    // instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}
}  // namespace

KeywordCardView::KeywordCardView(const Keyword& keyword, KeywordManager& keywords,
                                 SettingsStore& settings, AlertPresenter& alerts,
                                 std::function<void(const Keyword&)> onEdit, QWidget* parent)
    : RecordCard(parent),
      m_keyword(keyword),
      m_onEdit(std::move(onEdit)),
      m_keywords(keywords),
      m_alerts(alerts),
      m_language(settings, InterfaceText::kLanguage),
      m_text(plainLabel(this)),
      m_alert(plainLabel(this)),
      m_midi(plainLabel(this)),
      m_replacement(plainLabel(this)),
      m_dot(new QLabel(this)) {
    setObjectName(QStringLiteral("keywordCard"));
    m_text->setObjectName(QStringLiteral("keywordText"));
    m_replacement->setObjectName(QStringLiteral("keywordReplacement"));
    QFont headline = m_text->font();
    headline.setBold(true);
    m_text->setFont(headline);
    m_replacement->setFont(headline);
    QFont caption = m_alert->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_alert->setFont(caption);
    m_midi->setFont(caption);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(m_text);
    auto* triggers = new QHBoxLayout;
    triggers->setSpacing(12);
    triggers->addWidget(m_alert);
    triggers->addWidget(m_midi);
    triggers->addStretch(1);
    left->addLayout(triggers);
    // The left column takes the spare width, which keeps the replacement, dot and chevron at the
    // right edge.
    row->addLayout(left, 1);
    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    right->addWidget(m_replacement);
    right->addWidget(m_dot);
    right->addWidget(chevron());
    row->addLayout(right);

    bindActions();
    connect(&m_language, &SettingBindingBase::changed, this, &KeywordCardView::relabel);
    relabel();
}

bool KeywordCardView::isEnglish() const {
    return m_language.value() == QStringLiteral("en");
}

bool KeywordCardView::setKeyword(const Keyword& keyword) {
    if (keyword == m_keyword)
        return false;
    // Replaced first, because both calls below read m_keyword.
    m_keyword = keyword;
    bindActions();
    relabel();
    return true;
}

void KeywordCardView::bindActions() {
    // Each action holds its own copy, so a later setKeyword() cannot redirect an action that is
    // already under way, such as a delete waiting for its confirmation.
    const Keyword keyword = m_keyword;
    Actions actions;
    // Without a callback the edit action stays unset, as calling an empty std::function throws.
    if (m_onEdit)
        actions.edit = [onEdit = m_onEdit, keyword] { onEdit(keyword); };
    actions.duplicate = [this, keyword] {
        const bool english = isEnglish();
        // addKeyword() returns a value only when it refuses; an empty result needs no message.
        if (const auto refusal = m_keywords.addKeyword(keywordCopy(keyword, english)))
            m_alerts.present(KeywordManager::refusalAlert(*refusal, english), {});
    };
    actions.remove = [this, keyword] {
        // The answer may come after this card is gone, for instance when the list has changed
        // meanwhile, so the callback captures the manager, the presenter and the id instead of the
        // card. Both objects outlive the card. The language is captured too, so a refusal appears
        // in the language of the question.
        KeywordManager* store = &m_keywords;
        AlertPresenter* alerts = &m_alerts;
        const QUuid id = keyword.id;
        const bool english = isEnglish();
        m_alerts.confirm(ManagementTexts{english}.deleteKeyword(keyword.text),
                         [store, alerts, id, english](bool confirmed) {
                             if (!confirmed)
                                 return;
                             if (const auto refusal = store->deleteKeyword(id))
                                 alerts->present(KeywordManager::refusalAlert(*refusal, english),
                                                 {});
                         });
    };
    setActions(std::move(actions));
}

void KeywordCardView::changeEvent(QEvent* event) {
    RecordCard::changeEvent(event);
    // The replacement's colour is adjusted against the palette's background, so it has to be
    // worked out again.
    if (event->type() == QEvent::PaletteChange)
        relabel();
}

void KeywordCardView::relabel() {
    const ManagementTexts texts{isEnglish()};
    // An unset flag counts as visible.
    const bool visible = m_keyword.keywordVisible.value_or(true);
    m_text->setText(m_keyword.text);
    // The hidden text is drawn blurred and never handed to assistive technology.
    const QString spoken = visible ? m_keyword.text : KeywordEditorState::kHiddenText;
    m_text->setAccessibleName(spoken);
    setAccessibleName(spoken);
    if (visible) {
        // Passing null also deletes the installed blur.
        m_text->setGraphicsEffect(nullptr);
    } else if (!m_text->graphicsEffect()) {
        // Created only when none is installed, so repeated calls while hidden keep one effect; the
        // label owns it.
        auto* blur = new QGraphicsBlurEffect(m_text);
        blur->setBlurRadius(6);
        m_text->setGraphicsEffect(blur);
    }

    const QString alertText =
        texts.pick(QStringLiteral("Alert Trigger"), QStringLiteral("触发提醒"));
    m_alert->setText(QStringLiteral("🔔 ") + alertText);
    m_alert->setAccessibleName(alertText);
    m_alert->setStyleSheet(QStringLiteral("color: rgb(255, 149, 0);"));
    m_alert->setVisible(m_keyword.triggerAlert);
    m_midi->setText(QStringLiteral("♪ MIDI"));
    m_midi->setAccessibleName(QStringLiteral("MIDI"));
    m_midi->setStyleSheet(QStringLiteral("color: rgb(175, 82, 222);"));
    m_midi->setVisible(m_keyword.triggerMIDI);

    const QColor color = ManagementStyle::toColor(m_keyword.displayColor());
    // A missing replacement and an empty one are treated alike: the label is hidden below.
    const QString replacement = m_keyword.replacement.value_or(QString());
    m_replacement->setText(replacement);
    m_replacement->setAccessibleName(replacement);
    // In the keyword's colour, shaded where it would not read on the card (yellow on white);
    // 5:1 leaves 4.5:1 for the anti-aliased strokes of small text.
    m_replacement->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(readableOn(color, ManagementStyle::controlBackground(palette()), 5.0).name()));
    m_replacement->setVisible(!replacement.isEmpty());

    QColor dotColor = color;
    dotColor.setAlphaF(m_keyword.colorHighlightEnabled ? 1.0f : 0.3f);
    m_dot->setPixmap(ManagementStyle::dot(dotColor, 14).pixmap(QSize(14, 14)));
    // Repeats the opacity as a property, readable without inspecting the pixmap.
    m_dot->setProperty("dotOpacity", dotColor.alphaF());
    setMenuTexts(texts.edit(), texts.duplicate(), texts.deleteAction());
}
