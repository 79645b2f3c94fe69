/*
 * Builds five cards once and afterwards only refreshes them. Input flows from the widgets into
 * SharingPageState through its setters, its edit calls and commit(); the state's changed signal
 * leads back to render(), which copies the state into the widgets. Port text is the exception and
 * returns through its own signal. Fixed strings wait in m_texts in both languages until render()
 * picks one, so a widget with such a string must be registered there before it can show it.
 */
#include "settings/ui/sharing_settings_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/ui/settings_page_registry.h"
#include "model/language_manager.h"
#include "settings/ui/settings_page_kit.h"
#include "widgets/language_text.h"
#include "widgets/settings_card.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"
#include "widgets/toggle_switch.h"

using Service = SharingPageState::Service;

SharingSettingsPage::SharingSettingsPage(const SettingsPageContext& context, QWidget* parent)
    : SettingsPage(Placement::leading, parent), m_languages(context.languages) {
    setObjectName(QStringLiteral("sharingSettingsPage"));
    // Must exist before the cards, because nameField() reads the stored name from it. The page is
    // its parent, so both are destroyed together.
    m_state =
        new SharingPageState(context.lanShareService, context.wendrelShareService, context.settings,
                             context.clock, context.computerNames, NetworkInterfaces(), {}, this);

    // 1. LAN sharing.
    m_lanSwitch = new ToggleSwitch;
    m_lanSwitch->setObjectName(QStringLiteral("lanSharingSwitch"));
    QLabel* lanTitle = nullptr;
    addCard(headerCard("antenna.radiowaves.left.and.right", "Enable Sharing", "启用共享",
                       m_lanSwitch, &lanTitle));
    m_texts.append({m_lanSwitch, "LAN group sharing service", "局域网组共享服务", Text::toolTip});
    connect(m_lanSwitch, &ToggleSwitch::toggled, this,
            [this](bool on) { m_state->setEnabled(Service::lan, on); });

    // 2. Broadcast settings.
    m_lanSettings = new SettingsCard;
    m_lanSettings->setObjectName(QStringLiteral("lanBroadcastCard"));
    m_texts.append({m_lanSettings, "Broadcast Settings", "广播设置", Text::cardTitle});
    m_interface = new QComboBox;
    m_interface->setObjectName(QStringLiteral("lanInterfaceMenu"));
    m_interface->setMaximumWidth(kWideControl);
    // Each render refills the menu, so its preferred width follows the entries, up to the 280 set
    // above.
    m_interface->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The activated signal comes only from a user's choice, so refilling the menu in render()
    // never ends up here. The item data holds the interface value, which can differ from the text
    // shown.
    connect(m_interface, &QComboBox::activated, this, [this](int index) {
        m_state->setInterfaceName(m_interface->itemData(index).toString());
    });
    addRow(m_lanSettings, "cable.connector", "Network Interface", "网络接口", m_interface);
    m_texts.append({m_interface,
                    "Shows that interface’s IPv4 under Network Information; the service still "
                    "accepts connections on all interfaces.",
                    "用于在「网络信息」中显示对应网卡的 IPv4；服务仍在本机所有接口上接受连接。",
                    Text::toolTip});
    // The name and port fields of one service share the same commit(), so leaving either of them
    // commits that service.
    m_lanName = nameField(Service::lan);
    addRow(m_lanSettings, "textformat", "Broadcast Name", "广播名称", m_lanName);
    m_texts.append({m_lanName,
                    "Leave empty for the computer name; .local is allowed and normalized.",
                    "留空则使用本机名称；可含 .local 后缀（保存时会规范化）。", Text::toolTip});
    m_lanPort = portField(Service::lan);
    addRow(m_lanSettings, "number", "Port", "端口", m_lanPort);
    addCard(m_lanSettings);

    // 3. Network information.
    auto* info = new SettingsCard;
    m_texts.append({info, "Network Information", "网络信息", Text::cardTitle});
    // Filled only by render() from the state; the user can select and copy the text but not change
    // it.
    m_address = SettingsPageKit::makeValueLabel(nullptr);
    m_address->setObjectName(QStringLiteral("localAddress"));
    addRow(info, "house", "Local IP Address", "本地 IP 地址", m_address);
    m_host = SettingsPageKit::makeValueLabel(nullptr);
    m_host->setObjectName(QStringLiteral("hostName"));
    addRow(info, "pc", "Hostname", "主机名", m_host);
    addCard(info);

    // 4. The plug-in link.
    m_wendrelSwitch = new ToggleSwitch;
    m_wendrelSwitch->setObjectName(QStringLiteral("wendrelSwitch"));
    QLabel* wendrelTitle = nullptr;
    addCard(headerCard("waveform.badge.mic", "Allow Wendrel Network Transport",
                       "允许 Wendrel 网络传输", m_wendrelSwitch, &wendrelTitle));
    m_texts.append({m_wendrelSwitch,
                    "Allow Murmelot Wendrel (VST3) to discover this computer via Bonjour and "
                    "send Opus audio to a selected channel",
                    "允许 Murmelot Wendrel（VST3）通过 Bonjour 发现本机并发送 Opus 语音到选定频道",
                    Text::toolTip});
    // Works like the LAN switch above but for the other service, so the two can be on or off
    // independently in the calls made here.
    connect(m_wendrelSwitch, &ToggleSwitch::toggled, this,
            [this](bool on) { m_state->setEnabled(Service::wendrel, on); });

    // 5. Plug-in settings.
    m_wendrelSettings = new SettingsCard;
    m_wendrelSettings->setObjectName(QStringLiteral("wendrelSettingsCard"));
    m_texts.append({m_wendrelSettings, "Wendrel Settings", "Wendrel 设置", Text::cardTitle});
    m_wendrelName = nameField(Service::wendrel);
    addRow(m_wendrelSettings, "textformat", "Broadcast Name", "广播名称", m_wendrelName);
    m_texts.append({m_wendrelName,
                    "Leave empty for the computer name; may match group-share broadcast name.",
                    "留空则使用本机名称；可与组共享广播名相同。", Text::toolTip});
    m_wendrelPort = portField(Service::wendrel);
    addRow(m_wendrelSettings, "number", "Port", "端口", m_wendrelPort);
    m_status = SettingsPageKit::makeValueLabel(nullptr);
    m_status->setObjectName(QStringLiteral("wendrelStatus"));
    addRow(m_wendrelSettings, "info.circle", "Status", "状态", m_status);
    addCard(m_wendrelSettings);

    // Carries port text from the state to the field. While the user types, the state may report
    // the very text already shown; setting it again would move the cursor to the end, so equal
    // text is skipped. setText() does not emit textEdited, so the update is not sent back as an
    // edit.
    connect(m_state, &SharingPageState::portTextChanged, this, [this](Service service) {
        QLineEdit* field = service == Service::lan ? m_lanPort : m_wendrelPort;
        if (field->text() != m_state->portText(service))
            field->setText(m_state->portText(service));
    });
    connect(m_state, &SharingPageState::changed, this, &SharingSettingsPage::render);
    // A language change needs the full render, since the interface options and the plug-in status
    // are also asked for by language.
    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this,
            &SharingSettingsPage::render);
    // The first fill has to come last, because render() uses widgets from all five cards without
    // checking for null.
    render();
}

QWidget* SharingSettingsPage::create(const SettingsPageContext& context, QWidget* parent) {
    return new SharingSettingsPage(context, parent);
}

// Qt also sends show and hide events when a window is restored or minimised, so appear() and
// disappear() can run many times in the life of one page.
void SharingSettingsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    m_state->appear();
}

void SharingSettingsPage::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    m_state->disappear();
}

// Builds a card whose single line holds a symbol, a title and a switch. The new title label is
// returned through `title`, which must not be null. The title starts empty and gets its text from
// render().
SettingsCard* SharingSettingsPage::headerCard(const char* symbol, const char* english,
                                              const char* chinese, ToggleSwitch* toggle,
                                              QLabel** title) {
    auto* card = new SettingsCard;
    auto* line = new QWidget(card);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SettingsRowLabel::kSymbolSpacing);
    auto* icon = new QLabel(line);
    // The icon is drawn once for the screen's current scale: at a ratio of 2 it is 32 by 32 pixels
    // shown at 16 by 16. As a finished pixmap it does not follow later scale or colour changes.
    icon->setPixmap(SettingsPageKit::secondarySymbol(QString::fromLatin1(symbol), this)
                        .pixmap(QSize(16, 16), devicePixelRatioF()));
    layout->addWidget(icon);
    *title = new QLabel(line);
    (*title)->setTextFormat(Qt::PlainText);
    (*title)->setFont(card->titleLabel()->font());
    layout->addWidget(*title);
    // The stretch takes up the free width and pushes the switch to the far end of the line.
    layout->addStretch(1);
    layout->addWidget(toggle);
    card->addRow(line);
    m_texts.append({*title, english, chinese, Text::heading});
    // The title is a separate label, so the switch needs the same words as its accessible name for
    // screen readers.
    m_texts.append({toggle, english, chinese, Text::accessible});
    return card;
}

// Adds a labelled control to `card` and registers its words twice: as the visible label and as the
// control's accessible name. The label is created blank, so a row added after the constructor's
// render() would stay blank until the next one.
SettingsRowLabel* SharingSettingsPage::addRow(SettingsCard* card, const char* symbol,
                                              const char* english, const char* chinese,
                                              QWidget* control) {
    auto* label =
        new SettingsRowLabel(SettingsPageKit::secondarySymbol(QString::fromLatin1(symbol), this),
                             QString(), SettingsRowLabel::Lines::single);
    card->addRow(new SettingsRow(label, control, kRowLabelWidth));
    m_texts.append({label, english, chinese, Text::label});
    m_texts.append({control, english, chinese, Text::accessible});
    return label;
}

// Typing goes to the state at each keystroke, while commit() waits for editingFinished, which
// comes with Return or when the field loses focus.
QLineEdit* SharingSettingsPage::nameField(Service service) {
    auto* field = new QLineEdit;
    field->setObjectName(service == Service::lan ? QStringLiteral("lanNameField")
                                                 : QStringLiteral("wendrelNameField"));
    field->setMaximumWidth(kWideControl);
    field->setMinimumWidth(SettingsRow::kMinimumControlWidth);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setMaxLength(255);
    // Set before the connections are made, and setText() does not emit textEdited anyway, so
    // showing the stored name does not count as an edit.
    field->setText(m_state->broadcastName(service));
    connect(field, &QLineEdit::textEdited, this,
            [this, service](const QString& text) { m_state->editBroadcastName(service, text); });
    connect(field, &QLineEdit::editingFinished, this,
            [this, service] { m_state->commit(service); });
    return field;
}

// Wired like nameField(), but no text is set here: it arrives through the portTextChanged
// connection in the constructor, and render() touches only the placeholder.
QLineEdit* SharingSettingsPage::portField(Service service) {
    QLineEdit* field = SettingsPageKit::makePortField(nullptr);
    field->setObjectName(service == Service::lan ? QStringLiteral("lanPortField")
                                                 : QStringLiteral("wendrelPortField"));
    connect(field, &QLineEdit::textEdited, this,
            [this, service](const QString& text) { m_state->editPortText(service, text); });
    connect(field, &QLineEdit::editingFinished, this,
            [this, service] { m_state->commit(service); });
    m_texts.append({field, "Port", "端口", Text::placeholder});
    return field;
}

// Can run at any time and any number of times, since it only writes to widgets and sends nothing
// back to the state.
void SharingSettingsPage::render() {
    const bool english = LanguageText(m_languages).isEnglish();
    for (const Text& text : m_texts) {
        const QString value = QString::fromUtf8(english ? text.english : text.chinese);
        // The kind selects an unchecked cast, so it must fit the target's real type: label needs a
        // SettingsRowLabel, heading a QLabel, cardTitle a SettingsCard and placeholder a
        // QLineEdit. The accessible and toolTip kinds work on any widget.
        switch (text.kind) {
            case Text::label:
                static_cast<SettingsRowLabel*>(text.target)->setTitle(value);
                break;
            case Text::heading:
                static_cast<QLabel*>(text.target)->setText(value);
                break;
            case Text::accessible:
                text.target->setAccessibleName(value);
                break;
            case Text::cardTitle:
                static_cast<SettingsCard*>(text.target)->setTitle(value);
                break;
            case Text::toolTip:
                text.target->setToolTip(value);
                break;
            case Text::placeholder:
                static_cast<QLineEdit*>(text.target)->setPlaceholderText(value);
                break;
        }
    }
    // Keeps the setChecked() calls below from emitting toggled, which would send the drawn value
    // back into setEnabled().
    const QSignalBlocker lanBlocker(m_lanSwitch);
    const QSignalBlocker wendrelBlocker(m_wendrelSwitch);
    m_lanSwitch->setChecked(m_state->isEnabled(Service::lan));
    m_wendrelSwitch->setChecked(m_state->isEnabled(Service::wendrel));
    // Only the two settings cards follow their switches; the network information card stays active
    // throughout.
    SettingsPageKit::setCardActive(m_lanSettings, m_state->isEnabled(Service::lan));
    SettingsPageKit::setCardActive(m_wendrelSettings, m_state->isEnabled(Service::wendrel));

    QList<std::pair<QString, QVariant>> options;
    for (const SharingPageState::InterfaceOption& option : m_state->interfaceOptions(english))
        options.append({option.text, option.value});
    // The selection is found again by value, so it survives a change in the order or wording of
    // the options.
    SettingsPageKit::fillMenu(m_interface, options, m_state->interfaceName());

    // This hint comes from the state rather than from a pair of strings, so it is set here and not
    // through m_texts.
    const QString placeholder = m_state->broadcastNamePlaceholder();
    for (QLineEdit* name : {m_lanName, m_wendrelName}) {
        name->setPlaceholderText(placeholder);
        const Service service = name == m_lanName ? Service::lan : Service::wendrel;
        // A field with the focus is left alone, because an edit can lead to a render while the
        // user is still typing and setText() would move the cursor.
        if (!name->hasFocus() && name->text() != m_state->broadcastName(service))
            name->setText(m_state->broadcastName(service));
    }
    m_address->setText(m_state->localAddress());
    m_host->setText(m_state->hostName());
    m_status->setText(m_state->wendrelStatus(english));
}
