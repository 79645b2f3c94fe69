/*
 * Edits one keyword through a KeywordEditorState that holds the working values. User input goes
 * from the widgets into the state, whose changed signal runs showState() to bring the widgets back
 * in line. That return path must not count as input, so the text fields are connected by
 * textEdited and the switch is blocked while it is set. relabel() sets the texts for the chosen
 * language and ends in showState(), because the eye's name and the refusal message depend on both.
 */
#include "management/ui/keyword_edit_dialog.h"

#include <QColorDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "management/ui/editor_button_bar.h"
#include "management/ui/labeled_field.h"
#include "management/ui/management_style.h"
#include "management/ui/switch_row.h"
#include "model/keyword_manager.h"
#include "platform/interface_text.h"
#include "widgets/settings_card.h"
#include "widgets/toggle_switch.h"

// The fields are declared before the rows that wrap them, and members are initialised in
// declaration order, so m_textRow and m_replacementRow receive finished line edits.
KeywordEditDialog::KeywordEditDialog(const std::optional<Keyword>& keyword,
                                     KeywordManager& keywords, SettingsStore& settings,
                                     QWidget* parent)
    : QDialog(parent),
      m_state(keywords),
      m_language(settings, InterfaceText::kLanguage),
      m_displaySection(new SettingsCard),
      m_text(new QLineEdit),
      m_textRow(new LabeledField(m_text)),
      m_eye(new QToolButton),
      m_highlight(new SwitchRow),
      m_colorWell(new QToolButton),
      m_replacement(new QLineEdit),
      m_replacementRow(new LabeledField(m_replacement)),
      m_buttons(new EditorButtonBar(this)) {
    setObjectName(QStringLiteral("keywordEditor"));
    setWindowModality(Qt::WindowModal);
    resize(500, 550);
    m_text->setObjectName(QStringLiteral("keywordField"));
    m_eye->setObjectName(QStringLiteral("visibilityButton"));
    m_eye->setAutoRaise(true);
    m_highlight->toggle()->setObjectName(QStringLiteral("colorHighlightSwitch"));
    m_colorWell->setObjectName(QStringLiteral("colorWell"));
    m_colorWell->setIconSize(QSize(28, 16));
    m_replacement->setObjectName(QStringLiteral("replacementField"));

    auto* first = new SettingsCard;
    m_textRow->addTrailing(m_eye);
    first->addRow(m_textRow);
    auto* highlightLine = new QWidget;
    auto* highlightRow = new QHBoxLayout(highlightLine);
    highlightRow->setContentsMargins(0, 0, 0, 0);
    highlightRow->addWidget(m_highlight, 1);
    highlightRow->addWidget(m_colorWell);
    m_displaySection->addRow(highlightLine);
    m_displaySection->addRow(m_replacementRow);

    layOutEditorDialog(
        this, {first, m_displaySection}, m_buttons, [this] { return m_state.canSave(); },
        [this] { return m_state.save().has_value(); });

    // textEdited is emitted for typing but not for setText(). With textChanged, the bullets shown
    // for a hidden keyword would be sent to the state as its text.
    connect(m_text, &QLineEdit::textEdited, &m_state, &KeywordEditorState::setText);
    connect(m_eye, &QToolButton::clicked, &m_state,
            [this] { m_state.setKeywordVisible(!m_state.keywordVisible()); });
    connect(m_highlight->toggle(), &QAbstractButton::toggled, &m_state,
            &KeywordEditorState::setColorHighlightEnabled);
    connect(m_colorWell, &QToolButton::clicked, this, &KeywordEditDialog::chooseColor);
    connect(m_replacement, &QLineEdit::textEdited, &m_state, &KeywordEditorState::setReplacement);
    connect(&m_state, &KeywordEditorState::changed, this, &KeywordEditDialog::showState);
    connect(&m_language, &SettingBindingBase::changed, this, &KeywordEditDialog::relabel);
    // The signals announce only later changes, so the first record and the texts are set by hand.
    setKeyword(keyword);
    relabel();
}

bool KeywordEditDialog::isEnglish() const {
    return m_language.value() == QStringLiteral("en");
}

void KeywordEditDialog::setKeyword(const std::optional<Keyword>& keyword) {
    m_state.load(keyword);
    // showState() leaves this field alone, so a newly loaded record has to fill it here.
    m_replacement->setText(m_state.replacement());
    showState();
}

void KeywordEditDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The eye icon is tinted from the palette when it is made, so a theme change needs a new one.
    if (event->type() == QEvent::PaletteChange)
        showState();
}

void KeywordEditDialog::relabel() {
    setWindowTitle(pick("Keyword", "关键词"));
    m_textRow->setText(pick("Keyword", "关键词"));
    m_displaySection->setTitle(pick("Display Options", "显示选项"));
    const QString highlight = pick("Color Highlight", "颜色高亮");
    m_highlight->setText(highlight);
    m_colorWell->setAccessibleName(pick("Color", "颜色"));
    m_replacementRow->setText(pick("Replace With (Optional)", "替换为（可选）"));
    m_replacement->setToolTip(pick("If set, detected keyword will be replaced with this text",
                                   "如果设置，检测到关键词时将替换为指定文本"));
    m_buttons->setTexts(pick("Cancel", "取消"), pick("Save", "保存"));
    showState();
}

// Rewriting the text field would move the cursor to the end, so it is set only when it differs:
// while the user types, field and state already agree.
void KeywordEditDialog::showState() {
    // The field shows the text only while the keyword is visible; hidden, it holds the
    // bullets and cannot be edited, so the text never appears on screen.
    if (m_text->text() != m_state.fieldText())
        m_text->setText(m_state.fieldText());
    m_text->setReadOnly(m_state.fieldReadOnly());
    m_text->setEnabled(!m_state.fieldReadOnly());
    const bool visible = m_state.keywordVisible();
    m_eye->setIcon(
        ManagementStyle::symbol(visible ? QStringLiteral("eye") : QStringLiteral("eye.slash"),
                                ManagementStyle::secondary(palette())));
    const QString eyeName =
        visible ? pick("Hide keyword", "隐藏关键词") : pick("Show keyword", "显示关键词");
    m_eye->setAccessibleName(eyeName);
    m_eye->setToolTip(eyeName);
    {
        // setChecked() emits toggled when the value changes, which would send the state's own
        // value back to it as a user edit.
        const QSignalBlocker block(m_highlight->toggle());
        m_highlight->toggle()->setChecked(m_state.colorHighlightEnabled());
    }
    // 56 by 32 pixels at ratio 2 give 28 by 16, the well's icon size, sharp on high-density
    // screens.
    QPixmap swatch(56, 32);
    swatch.setDevicePixelRatio(2);
    swatch.fill(ManagementStyle::toColor(m_state.customColor()));
    m_colorWell->setIcon(QIcon(swatch));
    m_colorWell->setVisible(m_state.colorHighlightEnabled());
    m_buttons->saveButton()->setEnabled(m_state.canSave());
    m_buttons->setMessage(
        m_state.refusal() ? KeywordManager::refusalAlert(*m_state.refusal(), isEnglish()).message
                          : QString());
}

void KeywordEditDialog::chooseColor() {
    auto* dialog = new QColorDialog(ManagementStyle::toColor(m_state.customColor()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    // colorSelected comes only when the user accepts, so cancelling leaves the colour as it was.
    // m_state as the context ends the connection when the state is destroyed, which happens before
    // the base class deletes this child dialog.
    connect(dialog, &QColorDialog::colorSelected, &m_state, [this](const QColor& color) {
        m_state.setCustomColor(ManagementStyle::toRgba(color));
    });
    dialog->open();
}
