/*
 * Builds the four cards once, in the constructor, and afterwards only refreshes them. A control
 * passes the user's choice to GeneralPageState, to a SettingBinding or to the NotificationManager,
 * and the change signals of these three lead back to render(). That sets the titles in the current
 * language and runs the functions in m_syncs, which copy the current values into the controls. The
 * constructor has to fill m_cards, m_rows and m_syncs before it calls render(), because render()
 * walks all three.
 */
#include "settings/ui/general_settings_page.h"

#include <QComboBox>

#include "app/ui/settings_page_registry.h"
#include "model/language_manager.h"
#include "model/notification_manager.h"
#include "platform/setting_binding.h"
#include "settings/general_page_state.h"
#include "settings/ui/settings_page_kit.h"
#include "widgets/settings_card.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"
#include "widgets/toggle_switch.h"

namespace {

// Reshapes the state's options into the text and value pairs that fillMenu() is given, in the same
// order; no options give an empty list.
QList<std::pair<QString, QVariant>> pairs(const QList<GeneralPageState::Option>& options) {
    QList<std::pair<QString, QVariant>> list;
    for (const GeneralPageState::Option& option : options)
        list.append({option.text, option.value});
    return list;
}

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(const SettingsPageContext& context, QWidget* parent)
    : SettingsPage(Placement::centered, parent),
      m_notifications(context.notificationManager),
      m_languages(context.languages) {
    setObjectName(QStringLiteral("generalSettingsPage"));
    // Made before the cards, because the connect() for the translation switch needs the pointer at
    // once; the menu lambdas read m_state only when they run.
    m_state = new GeneralPageState(
        GeneralPageState::Managers{context.appearanceManager, context.languages,
                                   context.recognitionSettings, context.notificationManager},
        context.settings, {}, this);
    SettingsStore& store = context.settings;

    // Appearance.
    auto* appearance = new SettingsCard;
    m_cards.append({appearance, {"Appearance", "外观"}});
    QComboBox* theme = makeMenu(180, [this](const QVariant& v) { m_state->setTheme(v); });
    theme->setObjectName(QStringLiteral("themeMenu"));
    addRow(appearance, "paintbrush.fill", "Theme", "外观模式", theme);
    // The menu is created empty. This asks for the options again on each render, so their texts
    // and the selected value are replaced together.
    m_syncs << [this, theme] {
        SettingsPageKit::fillMenu(theme, pairs(m_state->themeOptions()), m_state->theme());
    };
    addStoredSwitch(appearance, "waveform", "Show Sidebar Input Level Meter", "侧栏显示输入电平表",
                    new SettingBinding<bool>(store, GeneralPageState::kLevelMeter, this));
    addStoredSwitch(appearance, "clock.arrow.circlepath", "Relative Message Timestamp",
                    "相对消息时间戳",
                    new SettingBinding<bool>(store, GeneralPageState::kRelativeTimestamp, this));
    addStoredSwitch(appearance, "eye.slash", "Mask Offensive Language", "屏蔽不文明词汇",
                    new SettingBinding<bool>(store, GeneralPageState::kMaskProfanity, this));
    addCard(appearance);

    // Language.
    auto* language = new SettingsCard;
    m_cards.append({language, {"Language", "语言"}});
    QComboBox* interfaceMenu =
        makeMenu(220, [this](const QVariant& v) { m_state->setInterfaceLanguage(v); });
    interfaceMenu->setObjectName(QStringLiteral("interfaceLanguageMenu"));
    addRow(language, "character.bubble", "Interface Language", "界面语言", interfaceMenu);
    QComboBox* recognition =
        makeMenu(220, [this](const QVariant& v) { m_state->setRecognitionLanguage(v); });
    recognition->setObjectName(QStringLiteral("recognitionLanguageMenu"));
    addRow(language, "mic.fill", "Recognition Language", "识别语言", recognition);
    QComboBox* engine = makeMenu(220, [this](const QVariant& v) { m_state->setEngine(v); });
    engine->setObjectName(QStringLiteral("engineMenu"));
    addRow(language, "waveform.and.mic", "Recognition Engine", "识别引擎", engine);
    // This value goes through m_state and not through a SettingBinding, so the switch is wired by
    // hand here and its sync is part of the card's shared one below.
    auto* translation = new ToggleSwitch;
    translation->setObjectName(QStringLiteral("globalTranslationSwitch"));
    connect(translation, &ToggleSwitch::toggled, m_state, &GeneralPageState::setGlobalTranslation);
    addRow(language, "globe", "Global Translation", "全局翻译", translation);
    QComboBox* translateTo =
        makeMenu(220, [this](const QVariant& v) { m_state->setTranslateTo(v); });
    translateTo->setObjectName(QStringLiteral("translateToMenu"));
    // The row is kept so that the sync can hide label and menu together; hiding the menu alone
    // would leave its label behind.
    m_translateToRow = addRow(language, nullptr, "Translate To", "翻译到", translateTo);
    m_syncs << [this, interfaceMenu, recognition, engine, translation, translateTo] {
        SettingsPageKit::fillMenu(interfaceMenu,
                                  pairs(GeneralPageState::interfaceLanguageOptions()),
                                  m_state->interfaceLanguage());
        SettingsPageKit::fillMenu(recognition, pairs(m_state->recognitionLanguageOptions()),
                                  m_state->recognitionLanguage());
        SettingsPageKit::fillMenu(engine, pairs(GeneralPageState::engineOptions()),
                                  m_state->engine());
        // Without the blocker, setChecked() could emit toggled and send the value just read back
        // into setGlobalTranslation(). The menus need none, since QComboBox::activated fires only
        // when the user picks an entry.
        const QSignalBlocker blocker(translation);
        translation->setChecked(m_state->globalTranslation());
        m_translateToRow->setVisible(m_state->showsTranslateTo());
        // While the row is hidden its menu keeps its old entries; the render that shows the row
        // again also refills it, as both depend on the same condition.
        if (m_state->showsTranslateTo())
            SettingsPageKit::fillMenu(translateTo, pairs(m_state->translateToOptions()),
                                      m_state->translateTo());
    };
    addCard(language);

    // Notifications. The wearable switch has no counterpart on this desktop.
    auto* notifications = new SettingsCard;
    m_cards.append({notifications, {"Notifications", "通知"}});
    auto* enabled = new ToggleSwitch;
    enabled->setObjectName(QStringLiteral("notificationsSwitch"));
    connect(enabled, &ToggleSwitch::toggled, &m_notifications, &NotificationManager::setEnabled);
    addRow(notifications, "bell.fill", "Enable Notifications", "启用通知", enabled);
    auto* flash = new ToggleSwitch;
    flash->setObjectName(QStringLiteral("flashSidebarSwitch"));
    connect(flash, &ToggleSwitch::toggled, &m_notifications,
            &NotificationManager::setFlashSidebarIconOnNewMessage);
    addRow(notifications, "sparkles", "Flash Sidebar Icon on New Message", "新消息闪烁图标", flash);
    m_syncs << [this, enabled, flash] {
        // Both switches write straight to the manager, whose change signals call render(). The
        // blockers break that circle: the refresh sets the switches without calling the setters
        // again.
        const QSignalBlocker a(enabled);
        const QSignalBlocker b(flash);
        enabled->setChecked(m_notifications.isEnabled());
        flash->setChecked(m_notifications.flashSidebarIconOnNewMessage());
    };
    // These connections also bring in changes made to the manager from outside this page.
    connect(&m_notifications, &NotificationManager::isEnabledChanged, this,
            &GeneralSettingsPage::render);
    connect(&m_notifications, &NotificationManager::flashSidebarIconOnNewMessageChanged, this,
            &GeneralSettingsPage::render);
    addCard(notifications);

    // Messages.
    auto* messages = new SettingsCard;
    m_cards.append({messages, {"Messages", "消息"}});
    // Held in a variable because it serves twice: the switch writes to it, and the sync below
    // reads it to enable the other two controls.
    auto* autoClear = new SettingBinding<bool>(store, GeneralPageState::kAutoClearEnabled, this);
    addStoredSwitch(messages, nullptr, "Auto-Clear Messages", "自动清空消息", autoClear);
    QComboBox* interval = makeMenu(180, [this](const QVariant& v) { m_state->setInterval(v); });
    interval->setObjectName(QStringLiteral("intervalMenu"));
    addRow(messages, nullptr, "Interval", "时间", interval);
    auto* readOnly = new SettingBinding<bool>(store, GeneralPageState::kAutoClearReadOnly, this);
    ToggleSwitch* readOnlySwitch =
        addStoredSwitch(messages, nullptr, "Clear Read Messages Only", "仅清空已读消息", readOnly);
    // The interval and the read-only switch follow the stored auto-clear value. Turning auto-clear
    // off stores false, the binding's change signal calls render(), and both controls are disabled
    // here; they stay visible and keep their own values.
    m_syncs << [this, autoClear, interval, readOnlySwitch] {
        SettingsPageKit::fillMenu(interval, pairs(m_state->intervalOptions()), m_state->interval());
        interval->setEnabled(autoClear->value());
        readOnlySwitch->setEnabled(autoClear->value());
    };
    addCard(messages);

    // Connected once the controls exist. The render() that follows gives titles, menu entries and
    // switch positions their first values; a row added after it would stay untitled until the next
    // change.
    connect(m_state, &GeneralPageState::changed, this, &GeneralSettingsPage::render);
    render();
}

QWidget* GeneralSettingsPage::create(const SettingsPageContext& context, QWidget* parent) {
    return new GeneralSettingsPage(context, parent);
}

// Records the control in m_rows and leaves the label's title empty, so render() is the one place
// that picks the language. A null symbol gives an empty icon. The two titles are kept as bare
// pointers, so pass string literals or text that lives as long as the page.
SettingsRow* GeneralSettingsPage::addRow(SettingsCard* card, const char* symbol,
                                         const char* english, const char* chinese,
                                         QWidget* control) {
    auto* label = new SettingsRowLabel(
        symbol ? SettingsPageKit::secondarySymbol(QString::fromLatin1(symbol), this) : QIcon(),
        QString(), SettingsRowLabel::Lines::single);
    m_rows.append({label, control, english, chinese});
    auto* row = new SettingsRow(label, control, kRowLabelWidth);
    card->addRow(row);
    return row;
}

// Ties a switch to a stored setting in both directions: toggled writes to the binding, and the
// binding's change signal renders the page, which reads the value back through the sync added
// here.
ToggleSwitch* GeneralSettingsPage::addStoredSwitch(SettingsCard* card, const char* symbol,
                                                   const char* english, const char* chinese,
                                                   SettingBindingBase* binding) {
    auto* toggle = new ToggleSwitch;
    // The cast is unchecked, so the binding passed in must really be a SettingBinding<bool>.
    auto* typed = static_cast<SettingBinding<bool>*>(binding);
    connect(toggle, &ToggleSwitch::toggled, binding, [typed](bool on) { typed->setValue(on); });
    connect(binding, &SettingBindingBase::changed, this, &GeneralSettingsPage::render);
    m_syncs << [toggle, typed] {
        // Keeps the refresh from writing the value it has just read back to the setting.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(typed->value());
    };
    addRow(card, symbol, english, chinese, toggle);
    return toggle;
}

// Makes an empty menu of fixed width that hands the chosen entry's item data, not its index or
// text, to choose. The entries have to come from a sync.
QComboBox* GeneralSettingsPage::makeMenu(int width, std::function<void(const QVariant&)> choose) {
    auto* menu = new QComboBox;
    menu->setFixedWidth(width);
    // Uses activated and not currentIndexChanged, so refilling the menu in a sync doesn't count as
    // a choice.
    connect(menu, &QComboBox::activated, this,
            [menu, choose = std::move(choose)](int index) { choose(menu->itemData(index)); });
    return menu;
}

// Refreshes the existing widgets in place and creates none, so it can run after each change. The
// language is read once, so that all titles in one pass agree.
void GeneralSettingsPage::render() {
    const bool english = m_state->isEnglish();
    for (const auto& [card, titles] : m_cards)
        card->setTitle(QString::fromUtf8(english ? titles.first : titles.second));
    // The control gets the row's title as its accessible name too, because its visible label is a
    // separate widget.
    for (const Row& row : m_rows) {
        const QString title = QString::fromUtf8(english ? row.english : row.chinese);
        row.label->setTitle(title);
        row.control->setAccessibleName(title);
    }
    // The syncs run in the order the constructor added them.
    for (const auto& sync : m_syncs)
        sync();
}
