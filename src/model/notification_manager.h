#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

#include "model/keyword.h"
#include "model/message.h"
#include "platform/setting_key.h"

class ChannelManager;
class DesktopNotifier;
class SettingsStore;

// Local notifications for new messages and detected keywords, and three operator
// switches stored as booleans (true when absent):
// "com.murmelot.notifications.enabled", ".sendToAppleWatch" and
// ".flashSidebarIconOnNewMessage". Every change of a switch writes all three.
//
// Thread rules: main thread only. The notifier's completions only print.
class NotificationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool sendToAppleWatch READ sendToAppleWatch WRITE setSendToAppleWatch NOTIFY
                   sendToAppleWatchChanged)
    Q_PROPERTY(bool flashSidebarIconOnNewMessage READ flashSidebarIconOnNewMessage WRITE
                   setFlashSidebarIconOnNewMessage NOTIFY flashSidebarIconOnNewMessageChanged)

public:
    static inline const SettingKey<bool> kEnabled{"com.murmelot.notifications.enabled", true};
    static inline const SettingKey<bool> kSendToAppleWatch{
        "com.murmelot.notifications.sendToAppleWatch", true};
    static inline const SettingKey<bool> kFlashSidebar{
        "com.murmelot.notifications.flashSidebarIconOnNewMessage", true};

    // Requests authorisation (without waiting), then loads the switches.
    NotificationManager(SettingsStore& store, std::shared_ptr<DesktopNotifier> notifier,
                        QObject* parent = nullptr);
    ~NotificationManager() override;

    bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool on);
    bool sendToAppleWatch() const { return m_sendToAppleWatch; }
    void setSendToAppleWatch(bool on);
    bool flashSidebarIconOnNewMessage() const { return m_flashSidebarIconOnNewMessage; }
    void setFlashSidebarIconOnNewMessage(bool on);

    // One notification, when enabled; the message id travels as user info "messageId". The
    // first failure to post is printed; later ones in the same run are not.
    void postNotification(const QString& title, const QString& body,
                          const std::optional<QUuid>& messageId);
    // "新消息 - " + the channel's display name, or "未知通道".
    void notifyNewMessage(const Message& message, const ChannelManager& channelManager);
    // "关键词检测: " + the keyword's text.
    void notifyKeywordDetected(const Keyword& keyword, const Message& message);

    void saveSettings();
    void loadSettings();

signals:
    void isEnabledChanged();
    void sendToAppleWatchChanged();
    void flashSidebarIconOnNewMessageChanged();

private:
    void assign(bool& field, bool value, void (NotificationManager::*changed)());

    SettingsStore& m_store;
    std::shared_ptr<DesktopNotifier> m_notifier;
    bool m_isEnabled = true;
    bool m_sendToAppleWatch = true;
    bool m_flashSidebarIconOnNewMessage = true;
    bool m_isLoadingSettings = false;
    // Shared with the notifier's completions, which run on the main thread.
    std::shared_ptr<bool> m_sendFailureReported = std::make_shared<bool>(false);
};
