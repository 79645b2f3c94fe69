#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "model/channel_manager.h"
#include "platform/clock.h"
#include "platform/uuid_key.h"

class AppServices;
struct Notification;

// The sender colour of a LAN post: sRGB components, each finite and within 0…1.
struct LANSenderColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    friend bool operator==(const LANSenderColor&, const LANSenderColor&) = default;
};

// What a transcript window offers the application-level handlers.
struct TranscriptWindowHooks {
    bool chatOnly = false;
    // Opens the one settings window, or raises it when it is open.
    std::function<void()> openSettings;
    // The window's selected group, for gesture phrases.
    std::function<std::optional<QUuid>()> selectedGroupId;
};

// The handlers that turn application-wide signals into actions: the settings requests of
// the menus (in every transcript window), the local notifications of new messages and text
// posted by LAN clients (once, while a main window is open), and gesture phrases (to the
// transcript window shown last that is still open).
//
// Thread rules: main thread only.
class ApplicationHandlers : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kNewMessage = "NewMessage";
    static constexpr const char* kLANClientTextInput = "LANClientTextInput";
    static constexpr const char* kOpenSettings = "OpenSettings";
    static constexpr Clock::Duration kRelayDelay = std::chrono::milliseconds(100);
    // The longest sender name a LAN post may give a channel.
    static constexpr int kMaxSenderNameLength = 64;
    // A LAN timestamp older than this, or in the future, becomes the time of arrival.
    static constexpr Clock::Duration kMaxLANTimestampAge = std::chrono::hours(24);

    explicit ApplicationHandlers(AppServices& services, QObject* parent = nullptr);
    ~ApplicationHandlers() override;

    // A transcript window was built: its observers run from now until it is destroyed or
    // removed.
    void addWindow(QObject* window, TranscriptWindowHooks hooks);
    // The window closed.
    void removeWindow(QObject* window);
    // The window was shown: gesture phrases go to it from now on.
    void windowShown(QObject* window);
    bool hasMainWindow() const;
    int windowCount() const;

    // A recognised gesture phrase becomes a gesture message of the target window.
    void handleGesturePhrase(const QString& phrase);

    // Where a LAN sender's text goes in the group (see the source for the steps); nullopt
    // when the group does not exist, or when the sender needs a channel or a membership the
    // channel or group bound or the settings file refuses. A refusal, also of a change to the
    // sender's channel, is said once per group and cause for the run: a console line and
    // lanSenderRefused(). May change and store the channel and the group.
    std::optional<QUuid> resolveLANSourceChannel(const QUuid& groupId, const QString& senderName,
                                                 const std::optional<LANSenderColor>& color);
    // The channel a gesture phrase goes to: the active channel; else the first channel of
    // the selected group (none when it is empty); else, with no or an unknown group, the
    // first channel.
    static std::optional<QUuid> gestureTargetChannel(const ChannelManager& channels,
                                                     const std::optional<QUuid>& selectedGroupId);
    // The three "senderColorR/G/B" entries when all are finite numbers, each clamped 0…1.
    static std::optional<LANSenderColor> readSenderColor(const QVariantMap& userInfo);

signals:
    // A LAN sender of the group was refused a channel, a place in the group or a change of its
    // channel for `refusal`; the group's name as it was then. Once per group and cause per run.
    void lanSenderRefused(const QUuid& groupId, const QString& groupName,
                          ChannelManager::Refusal refusal);

private:
    struct Window {
        QPointer<QObject> object;
        TranscriptWindowHooks hooks;
        QList<QMetaObject::Connection> observers;
    };

    void relayCreateRequest(const QString& createName);
    void handleNewMessage(const Notification& notification);
    void handleLANClientTextInput(const Notification& notification);
    Window* findWindow(QObject* window);
    void forget(QObject* window);
    // Says the refusal unless it was said for the group before.
    void tellLANRefusal(const Group& group, ChannelManager::Refusal refusal);

    AppServices& m_services;
    QList<std::shared_ptr<Window>> m_windows;
    QPointer<QObject> m_lastShown;
    std::map<quint64, std::unique_ptr<Timer>> m_relays;  // pending create relays
    quint64 m_lastRelayId = 0;
    // The causes said for each group (bits by Refusal), so that a sender posting at a bound is
    // told once, not once per post. Only groups that exist reach it.
    UuidHash<quint8> m_toldLANRefusals;
};
