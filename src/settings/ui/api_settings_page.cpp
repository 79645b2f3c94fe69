/*
 * Builds the API page's card of five rows and keeps it in step with an ApiPageState. User input
 * goes from the widgets' signals to the state; what is shown comes back through the state's
 * signals, with the port text on a signal of its own and the rest redrawn as a whole by render().
 * Rows are matched to their texts by position.
 */
#include "settings/ui/api_settings_page.h"

#include <QLabel>
#include <QLineEdit>

#include "app/ui/settings_page_registry.h"
#include "settings/api_page_state.h"
#include "settings/ui/settings_page_kit.h"
#include "widgets/settings_card.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"
#include "widgets/toggle_switch.h"

namespace {

struct RowText {
    const char* symbol;
    const char* english;
    const char* chinese;
};

// The order is shared with the controls array in the constructor and with the label indexes 0 to 4
// in render(); a row moved here must move there too.
const RowText kRows[] = {
    {"dot.radiowaves.left.and.right", "Enable HTTP Service", "启用HTTP服务"},
    {"number", "Port", "端口"},
    {"globe", "Address", "地址"},
    {"waveform.path.ecg", "Status", "状态"},
    {"exclamationmark.triangle", "Error", "错误"},
};

}  // namespace

ApiSettingsPage::ApiSettingsPage(const SettingsPageContext& context, QWidget* parent)
    : SettingsPage(Placement::centered, parent) {
    setObjectName(QStringLiteral("apiSettingsPage"));
    m_state =
        new ApiPageState(context.apiSettings, context.webDashboardService, context.settings, this);

    // The section title is the same in both languages.
    auto* card = new SettingsCard(QStringLiteral("API"));
    m_enabled = new ToggleSwitch;
    m_enabled->setObjectName(QStringLiteral("apiEnabledSwitch"));
    m_port = SettingsPageKit::makePortField(nullptr);
    m_port->setObjectName(QStringLiteral("apiPortField"));
    m_address = SettingsPageKit::makeValueLabel(nullptr);
    m_address->setObjectName(QStringLiteral("apiAddress"));
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("apiStatus"));
    // Fixed to plain text, as QLabel by default guesses whether a text is markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The error comes from the operating system's description of a failed listen.
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("apiError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_error->setWordWrap(true);
    m_error->setMaximumWidth(320);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, SettingsPageKit::red());
    m_error->setPalette(errorPalette);

    QWidget* controls[] = {m_enabled, m_port, m_address, m_status, m_error};
    for (int i = 0; i < 5; ++i) {
        // The titles start empty and are filled in by render(), which picks the language.
        auto* label = new SettingsRowLabel(
            SettingsPageKit::secondarySymbol(QString::fromLatin1(kRows[i].symbol), this), QString(),
            SettingsRowLabel::Lines::single);
        m_labels << label;
        auto* row = new SettingsRow(label, controls[i], kRowLabelWidth);
        card->addRow(row);
        // The whole row is kept so that render() can hide the error's label together with its
        // value.
        if (i == 4)
            m_errorRow = row;
    }
    addCard(card);

    connect(m_enabled, &ToggleSwitch::toggled, m_state, &ApiPageState::setEnabled);
    // textEdited is emitted for the user's typing and not for setText(), so a text written back by
    // the state does not return as an edit.
    connect(m_port, &QLineEdit::textEdited, m_state, &ApiPageState::editPortText);
    connect(m_port, &QLineEdit::editingFinished, m_state, &ApiPageState::commitPortText);
    connect(m_state, &ApiPageState::portTextChanged, this, [this] {
        // setText() moves the cursor to the end even for the same text, which would disturb typing
        // in the middle of the port.
        if (m_port->text() != m_state->portText())
            m_port->setText(m_state->portText());
    });
    connect(m_state, &ApiPageState::changed, this, &ApiSettingsPage::render);
    render();
}

QWidget* ApiSettingsPage::create(const SettingsPageContext& context, QWidget* parent) {
    return new ApiSettingsPage(context, parent);
}

void ApiSettingsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // Runs at each show, so also when the user comes back to the page.
    m_state->appear();
}

void ApiSettingsPage::render() {
    const bool english = m_state->isEnglish();
    for (int i = 0; i < m_labels.size(); ++i)
        m_labels.at(i)->setTitle(QString::fromUtf8(english ? kRows[i].english : kRows[i].chinese));
    // setChecked() here only mirrors the state; an unblocked toggled signal would send the value
    // back to setEnabled().
    const QSignalBlocker blocker(m_enabled);
    m_enabled->setChecked(m_state->isEnabled());
    m_enabled->setAccessibleName(m_labels.at(0)->title());
    m_port->setPlaceholderText(m_labels.at(1)->title());
    m_port->setAccessibleName(m_labels.at(1)->title());
    m_address->setText(m_state->addressText());
    m_address->setAccessibleName(m_labels.at(2)->title());
    m_status->setText(m_state->statusText());
    m_status->setAccessibleName(m_labels.at(3)->title());
    // Starts from the label's own palette so that just the text colour changes.
    QPalette palette = m_status->palette();
    switch (m_state->statusTone()) {
        case ApiPageState::Tone::green:
            palette.setColor(QPalette::WindowText, SettingsPageKit::green());
            break;
        case ApiPageState::Tone::red:
            palette.setColor(QPalette::WindowText, SettingsPageKit::red());
            break;
        case ApiPageState::Tone::secondary:
            // this-> reaches the widget's palette() method, which the local variable of that name
            // hides.
            palette.setColor(QPalette::WindowText,
                             this->palette().color(QPalette::PlaceholderText));
            break;
    }
    m_status->setPalette(palette);
    m_errorRow->setVisible(m_state->showsErrorRow());
    m_error->setText(m_state->errorText());
    m_error->setAccessibleName(m_labels.at(4)->title());
}
