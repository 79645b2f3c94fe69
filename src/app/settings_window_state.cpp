/*
 * Holds the settings window's selected section, layout choice and add chooser state, and turns
 * presses into notifications or signals. pressAdd() opens the chooser or posts at once, depending
 * on the section; chooseAddAction() then maps the chosen index to a notification from
 * addChooserActions(). The section and the chooser flag change through setters that emit only on a
 * real change, and leaving a section closes the chooser.
 */
#include "app/settings_window_state.h"

#include "platform/notification_center.h"

namespace {

const char* const kCreateRequests[] = {
    "RequestCreateChannelFromFileMenu",
    "RequestCreateGroupFromFileMenu",
    "RequestCreateNetworkSourceFromFileMenu",
};

}  // namespace

const QList<SettingsWindowState::AddChooserAction>& SettingsWindowState::addChooserActions() {
    static const QList<AddChooserAction> actions = {
        {QStringLiteral("Add Channel"), QStringLiteral("添加频道"),
         QString::fromLatin1(kAddChannelMenu)},
        {QStringLiteral("Add Group"), QStringLiteral("添加组"), QString::fromLatin1(kAddGroupMenu)},
        {QStringLiteral("Add Network Source"), QStringLiteral("添加网络源"),
         QString::fromLatin1(kAddNetworkSourceMenu)},
        // The cancel action: it only closes the chooser.
        {QStringLiteral("Cancel"), QStringLiteral("取消"), QString()},
    };
    return actions;
}

SettingsWindowState::SettingsWindowState(SettingsStore& store, NotificationCenter& notifications,
                                         QObject* parent)
    : QObject(parent),
      m_notifications(notifications),
      m_matrixLayout(store, kChannelsMatrixLayout) {
    connect(&m_matrixLayout, &SettingBindingBase::changed, this,
            &SettingsWindowState::channelsMatrixLayoutChanged);
    // Each of these requests leads to the channels section; select() does nothing if it is already
    // shown.
    for (const char* request : kCreateRequests)
        m_notifications.observe(QString::fromLatin1(request), this,
                                [this](const Notification&) { select(SettingsSection::channels); });
}

void SettingsWindowState::select(SettingsSection section) {
    if (section == m_section)
        return;
    // Closed while the old section is still current, so the chooser is not left open over another
    // page; its signal therefore comes before selectedSectionChanged().
    setShowingAddMenu(false);
    m_section = section;
    emit selectedSectionChanged();
}

bool SettingsWindowState::hasToolbar() const {
    return m_section == SettingsSection::channels || m_section == SettingsSection::keywords ||
           m_section == SettingsSection::automation;
}

// Shows the layout a press leads to, not the current one: in the matrix it is the list symbol.
QString SettingsWindowState::layoutToggleSymbol() const {
    return channelsMatrixLayout() ? QStringLiteral("list.bullet.rectangle")
                                  : QStringLiteral("circle.grid.3x3");
}

QString SettingsWindowState::layoutToggleToolTip(bool english) const {
    if (channelsMatrixLayout())
        return english ? QStringLiteral("Switch to List View") : QStringLiteral("切换为列表视图");
    return english ? QStringLiteral("Switch to Routing Matrix") : QStringLiteral("切换为路由矩阵");
}

void SettingsWindowState::toggleLayout() {
    // No signal is emitted here; a change is passed on through the binding's changed signal,
    // connected in the constructor.
    m_matrixLayout.setValue(!channelsMatrixLayout());
}

void SettingsWindowState::pressAdd() {
    switch (m_section) {
        case SettingsSection::channels:
            setShowingAddMenu(true);
            break;
        case SettingsSection::keywords:
            m_notifications.post(QString::fromLatin1(kAddKeyword));
            break;
        case SettingsSection::automation:
            m_notifications.post(QString::fromLatin1(kAddAutomation));
            break;
        default:
            break;
    }
}

void SettingsWindowState::chooseAddAction(int index) {
    // Closed before posting, so an observer of the notification finds the chooser already shut.
    setShowingAddMenu(false);
    const QList<AddChooserAction>& actions = addChooserActions();
    // The range test must come first, as at() needs a valid index; the cancel entry has an empty
    // name, which must not be posted.
    if (index >= 0 && index < actions.size() && !actions.at(index).isCancel())
        m_notifications.post(actions.at(index).notification);
}

void SettingsWindowState::dismissAddChooser() {
    setShowingAddMenu(false);
}

void SettingsWindowState::setShowingAddMenu(bool showing) {
    if (showing == m_showingAddMenu)
        return;
    m_showingAddMenu = showing;
    emit showingChannelAddMenuChanged();
}
