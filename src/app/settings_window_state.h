#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "app/settings_section.h"
#include "platform/setting_binding.h"

class NotificationCenter;
class SettingsStore;

// What the settings window shows and what its toolbar does, without a window: the selected
// section, the toolbar of the channels, keywords and automation pages, the stored choice
// between the channel card list and the routing matrix, and the add chooser of the channels
// page.
//
// The add buttons create nothing themselves: they post a notification that the shown page
// observes. A File-menu create request ("RequestCreate…FromFileMenu") selects the channels
// section at once, so that the channels page exists when the create notification follows
// the request a moment later; without this a request made while another section is shown
// would reach no page.
//
// Thread rules: main thread only; the store and the centre outlive the state.
class SettingsWindowState : public QObject {
    Q_OBJECT

public:
    static inline const SettingKey<bool> kChannelsMatrixLayout{
        "Murmelot.settings.channelsMatrixLayout", false};

    static constexpr const char* kAddChannelMenu = "SettingsAddChannelMenu";
    static constexpr const char* kAddGroupMenu = "SettingsAddGroupMenu";
    static constexpr const char* kAddNetworkSourceMenu = "SettingsAddNetworkSourceMenu";
    static constexpr const char* kAddKeyword = "SettingsAddKeyword";
    static constexpr const char* kAddAutomation = "SettingsAddAutomation";

    static inline const QString kAddButtonSymbol = QStringLiteral("plus.circle.fill");

    struct AddChooserAction {
        QString english;
        QString chinese;
        QString notification;  // posted when the action is chosen; empty for "Cancel"
        bool isCancel() const { return notification.isEmpty(); }
    };
    // The actions of the channels page's add chooser, in menu order; the last one cancels.
    static const QList<AddChooserAction>& addChooserActions();

    SettingsWindowState(SettingsStore& store, NotificationCenter& notifications,
                        QObject* parent = nullptr);

    SettingsSection selectedSection() const { return m_section; }
    void select(SettingsSection section);

    // The toolbar holds the add button on the channels, keywords and automation pages and,
    // on the channels page, the layout toggle first; elsewhere it holds nothing.
    bool hasToolbar() const;
    bool showsLayoutToggle() const { return m_section == SettingsSection::channels; }

    bool channelsMatrixLayout() const { return m_matrixLayout.value(); }
    QString layoutToggleSymbol() const;
    QString layoutToggleToolTip(bool english) const;
    // Stores the other layout.
    void toggleLayout();

    // The add button: the channels page opens the add chooser, the keywords and automation
    // pages post their notification; elsewhere nothing happens.
    void pressAdd();
    bool showingChannelAddMenu() const { return m_showingAddMenu; }
    // Posts the action's notification and closes the chooser; the cancel action and an
    // index outside the actions only close it.
    void chooseAddAction(int index);
    // The chooser closed without a choice (Escape, a click elsewhere).
    void dismissAddChooser();

signals:
    void selectedSectionChanged();
    void channelsMatrixLayoutChanged();
    void showingChannelAddMenuChanged();

private:
    void setShowingAddMenu(bool showing);

    NotificationCenter& m_notifications;
    SettingBinding<bool> m_matrixLayout;
    SettingsSection m_section = SettingsSection::channels;
    bool m_showingAddMenu = false;
};
