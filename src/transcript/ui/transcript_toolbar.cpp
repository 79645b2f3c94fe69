/*
 * Builds the header and the button row inside a QToolBar and redraws them from a ToolbarState. The
 * constructor makes the buttons through makeButton(), which also enters them in m_buttons; show()
 * later walks that hash to set icons, texts, enabled state and visibility. A click travels the
 * other way, out through the pressed signal. Until the first show() the buttons have neither icon
 * nor help text.
 */
#include "transcript/ui/transcript_toolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

#include "widgets/symbol_icons.h"

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new button missing here. The empty name after it is reached only by a value without a case.
const char* objectNameOf(ToolbarState::Button button) {
    using B = ToolbarState::Button;
    switch (button) {
        case B::previousChannel:
            return "previousChannelButton";
        case B::nextChannel:
            return "nextChannelButton";
        case B::missedKeywords:
            return "missedKeywordsButton";
        case B::startStop:
            return "startStopButton";
        case B::autoScroll:
            return "autoScrollButton";
        case B::smallerFont:
            return "smallerFontButton";
        case B::largerFont:
            return "largerFontButton";
        case B::clear:
            return "clearMessagesButton";
        case B::markRead:
            return "markReadButton";
        case B::newWindow:
            return "newWindowButton";
        case B::iconEditor:
            return "iconEditorButton";
        case B::settings:
            return "settingsButton";
        case B::pin:
            return "pinButton";
    }
    return "";
}

}  // namespace

// The widgets belong to the toolbar, not to this object. The raw pointers in m_buttons, m_title
// and m_row therefore hold only as long as the toolbar lives.
TranscriptToolbar::TranscriptToolbar(QToolBar& toolbar, QObject* parent)
    : QObject(parent), m_toolbar(&toolbar) {
    auto* header = new QWidget(&toolbar);
    header->setObjectName(QStringLiteral("transcriptHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    headerLayout->setSpacing(10);
    headerLayout->addWidget(makeButton(Button::previousChannel, header));
    headerLayout->addWidget(makeButton(Button::nextChannel, header));
    headerLayout->addSpacing(8);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("transcriptTitle"));
    // Group and channel names are the operator's (or a peer's) text.
    m_title->setTextFormat(Qt::PlainText);
    QFont font = m_title->font();
    font.setWeight(QFont::DemiBold);
    // Scaled from the font the label starts with: 10 points become 11.
    font.setPointSizeF(font.pointSizeF() * 1.1);
    m_title->setFont(font);
    headerLayout->addWidget(m_title);
    toolbar.addWidget(header);

    auto* spacer = new QWidget(&toolbar);
    // Takes up the free width and so pushes the button row to the far end of the toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar.addWidget(spacer);

    m_row = new QWidget(&toolbar);
    m_row->setObjectName(QStringLiteral("transcriptButtonRow"));
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    // This list fixes the order on screen; the state's rowButtons() decides only which of them are
    // visible.
    for (Button which : {Button::missedKeywords, Button::startStop, Button::autoScroll,
                         Button::smallerFont, Button::largerFont, Button::clear, Button::markRead,
                         Button::newWindow, Button::iconEditor, Button::settings, Button::pin})
        row->addWidget(makeButton(which, m_row));
    toolbar.addWidget(m_row);
}

// Sets only what stays the same for the button's whole life; what depends on the state is left to
// show().
QToolButton* TranscriptToolbar::makeButton(Button which, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectNameOf(which)));
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    // The missed-keywords button is the one with text, because show() writes the count beside its
    // icon.
    button->setToolButtonStyle(which == Button::missedKeywords ? Qt::ToolButtonTextBesideIcon
                                                               : Qt::ToolButtonIconOnly);
    connect(button, &QToolButton::clicked, this, [this, which] { emit pressed(which); });
    m_buttons.insert(which, button);
    return button;
}

void TranscriptToolbar::show(const ToolbarState& state, bool english, bool force) {
    // m_shown is empty before the first call, so that call draws in any case. The palette is not
    // part of the comparison, which is why a palette change needs `force`.
    if (!force && m_shown == state && m_shownEnglish == english)
        return;
    m_shown = state;
    m_shownEnglish = english;
    m_title->setText(state.title);
    m_title->setAccessibleName(state.title);

    const QPalette palette = m_row->palette();
    const QColor text = palette.color(QPalette::WindowText);
    QColor secondary = text;
    // The fainter text colour marks a switch that is off: auto-scroll off or the window not
    // pinned.
    secondary.setAlphaF(0.45);
    const QColor accent = palette.color(QPalette::Highlight);
    const QList<Button> present = state.rowButtons();
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        const Button which = it.key();
        QToolButton* button = it.value();
        QColor tint = text;
        if (which == Button::autoScroll)
            tint = state.autoScrollOn ? QColor(0x34, 0xa8, 0x53) : secondary;
        else if (which == Button::pin)
            tint = state.pinned ? accent : secondary;
        else if (which == Button::missedKeywords)
            tint = QColor(0xe6, 0x9a, 0x00);
        // The tint is part of the icon, so a new colour needs a new icon even when the symbol
        // stays the same.
        button->setIcon(SymbolIcons::symbol(state.symbol(which), tint));
        const QString help = state.help(which, english);
        button->setToolTip(help);
        button->setAccessibleName(help);
        if (which == Button::missedKeywords)
            button->setText(QString::number(state.missedKeywordCount));
        // Buttons without a case below, such as start/stop, clear and pin, stay enabled.
        bool enabled = true;
        switch (which) {
            case Button::previousChannel:
                enabled = state.previousEnabled;
                break;
            case Button::nextChannel:
                enabled = state.nextEnabled;
                break;
            case Button::smallerFont:
                enabled = state.smallerFontEnabled;
                break;
            case Button::largerFont:
                enabled = state.largerFontEnabled;
                break;
            case Button::markRead:
                enabled = state.markReadEnabled;
                break;
            case Button::newWindow:
                enabled = state.newWindowEnabled;
                break;
            case Button::iconEditor:
                enabled = state.iconEditorEnabled;
                break;
            default:
                break;
        }
        button->setEnabled(enabled);
        // The two chevrons sit in the header, not in the row: they stay in place and are only
        // disabled when there is nowhere to go.
        if (which != Button::previousChannel && which != Button::nextChannel)
            button->setVisible(present.contains(which));
    }
}
