/*
 * Turns new messages and keyword hits into desktop notifications and keeps three switches in the
 * settings store. Both notify methods build a title and hand over to postNotification(), which
 * drops the request while notifications are off. The setters share assign(), and loading goes
 * through those same setters with saving held back.
 */
#include "model/notification_manager.h"

#include <utility>

#include "model/channel_manager.h"
#include "platform/console.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"

NotificationManager::NotificationManager(SettingsStore& store,
                                         std::shared_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), m_store(store), m_notifier(std::move(notifier)) {
    // Asked before the settings load, so the request goes out even when the stored switch is off.
    // The callback captures nothing of the manager.
    m_notifier->requestAuthorization([](const std::optional<QString>& error) {
        if (error)
            Console::line(QStringLiteral("通知权限请求失败: ") + Console::outsideText(*error));
    });
    loadSettings();
}

NotificationManager::~NotificationManager() = default;

// The field is set before the signal, so a slot reads the new value. An unchanged value emits
// nothing but is still saved.
void NotificationManager::assign(bool& field, bool value, void (NotificationManager::*changed)()) {
    const bool differs = field != value;
    field = value;
    if (differs)
        emit(this->*changed)();
    if (!m_isLoadingSettings)
        saveSettings();
}

void NotificationManager::setEnabled(bool on) {
    assign(m_isEnabled, on, &NotificationManager::isEnabledChanged);
}

void NotificationManager::setSendToAppleWatch(bool on) {
    assign(m_sendToAppleWatch, on, &NotificationManager::sendToAppleWatchChanged);
}

void NotificationManager::setFlashSidebarIconOnNewMessage(bool on) {
    assign(m_flashSidebarIconOnNewMessage, on,
           &NotificationManager::flashSidebarIconOnNewMessageChanged);
}

void NotificationManager::postNotification(const QString& title, const QString& body,
                                           const std::optional<QUuid>& messageId) {
    if (!m_isEnabled)
        return;
    DesktopNotificationRequest request;
    // A fresh identifier per request: two notifications about one message stay distinct, and
    // userInfo carries the link to the message.
    request.identifier = newUuidString();
    request.title = title;
    request.body = body;
    request.defaultSound = true;
    if (messageId)
        request.userInfo.insert(QStringLiteral("messageId"), uuidString(*messageId));
    // A desktop without a notification service fails every message the same way: the
    // first failure of the run is printed, later ones would only bury the console.
    m_notifier->add(
        request, [reported = m_sendFailureReported](const std::optional<QString>& error) {
            // exchange() returns the old flag: the first error sees false and prints, the next
            // sees true and stays quiet. A success leaves the flag alone.
            if (error && !std::exchange(*reported, true))
                Console::line(QStringLiteral("发送通知失败: ") + Console::outsideText(*error));
        });
}

void NotificationManager::notifyNewMessage(const Message& message,
                                           const ChannelManager& channelManager) {
    // Stays in the title when the message has no channel or its channel is not found.
    QString name = QStringLiteral("未知通道");
    if (message.channelId) {
        if (const std::optional<Channel> channel = channelManager.channel(*message.channelId))
            name = channel->displayName();
    }
    postNotification(QStringLiteral("新消息 - ") + name, message.text, message.id);
}

void NotificationManager::notifyKeywordDetected(const Keyword& keyword, const Message& message) {
    postNotification(QStringLiteral("关键词检测: ") + keyword.text, message.text, message.id);
}

void NotificationManager::saveSettings() {
    kEnabled.write(m_store, m_isEnabled);
    kSendToAppleWatch.write(m_store, m_sendToAppleWatch);
    kFlashSidebar.write(m_store, m_flashSidebarIconOnNewMessage);
}

void NotificationManager::loadSettings() {
    // Without this flag the first setter would save all three fields, overwriting the two stored
    // values not yet read. Change signals still go out while loading.
    m_isLoadingSettings = true;
    setEnabled(kEnabled.read(m_store));
    setSendToAppleWatch(kSendToAppleWatch.read(m_store));
    setFlashSidebarIconOnNewMessage(kFlashSidebar.read(m_store));
    m_isLoadingSettings = false;
}
