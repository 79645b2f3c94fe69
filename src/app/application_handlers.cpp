/*
 * Turns notifications posted on the application's NotificationCenter, and recognised gesture
 * phrases, into settings requests, local notifications and messages. Observers for new messages
 * and LAN text are set up once in the constructor and act only while a main window is registered;
 * the settings observers are set up per window and go with it. LAN text passes the group check,
 * then the timestamp and sender checks, then resolveLANSourceChannel(), and only then becomes a
 * message. That resolver may rename, create or enrol channels, so whatever can reject a post has
 * to run before it. Windows must be registered with addWindow() before windowShown() has an
 * effect.
 */
#include "app/application_handlers.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "app/app_services.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/lan_source_key.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/uuid_text.h"

namespace {

const QString kDefaultSenderName = QStringLiteral("iOS");

struct CreateRelay {
    const char* request;
    const char* create;
};

// addWindow() registers one observer per row, so a new create request needs only a row here. The
// first name is the one observed, the second the one posted after the delay.
const CreateRelay kCreateRelays[] = {
    {"RequestCreateChannelFromFileMenu", "CreateChannelFromFileMenu"},
    {"RequestCreateGroupFromFileMenu", "CreateGroupFromFileMenu"},
    {"RequestCreateNetworkSourceFromFileMenu", "CreateNetworkSourceFromFileMenu"},
};

// The sender's name as a channel may carry it: trimmed, at most kMaxSenderNameLength
// characters (never splitting a surrogate pair), "iOS" when blank.
QString senderNameFrom(const QVariant& value) {
    // Only a real string counts. A number such as 42 is not converted to text but gives the
    // default name.
    QString name = value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
    if (name.size() > ApplicationHandlers::kMaxSenderNameLength) {
        int cut = ApplicationHandlers::kMaxSenderNameLength;
        // With a limit of 64 the last kept character is at index 63. If that is the first half of
        // a surrogate pair, the cut moves to 63 and the whole pair is dropped.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        // Trimmed again because the cut may leave a space at the end that was in the middle of the
        // full name.
        name = name.left(cut).trimmed();
    }
    return name.isEmpty() ? kDefaultSenderName : name;
}

// Sets the sender colour on the channel; true when a component changed.
bool applySenderColor(Channel& channel, const std::optional<LANSenderColor>& color) {
    // No colour in the post leaves the channel's colour as it is; it does not reset it.
    if (!color)
        return false;
    if (channel.customColorRed == color->red && channel.customColorGreen == color->green &&
        channel.customColorBlue == color->blue)
        return false;
    channel.customColorRed = color->red;
    channel.customColorGreen = color->green;
    channel.customColorBlue = color->blue;
    return true;
}

// The first group with `id`, searched in a snapshot of the store's list that stays shared:
// a post must not copy ten thousand groups.
std::optional<Group> findGroup(const ChannelManager& channels, const QUuid& id) {
    const QList<Group> groups = channels.groups();
    // The const iterators keep the shared list from detaching, and only the group that was found
    // is copied into the result.
    const auto found =
        std::find_if(groups.cbegin(), groups.cend(), [&](const Group& g) { return g.id == id; });
    return found == groups.cend() ? std::nullopt : std::optional<Group>(*found);
}

}  // namespace

ApplicationHandlers::ApplicationHandlers(AppServices& services, QObject* parent)
    : QObject(parent), m_services(services) {
    NotificationCenter& center = m_services.notificationCenter();
    center.observe(QString::fromLatin1(kNewMessage), this,
                   [this](const Notification& n) { handleNewMessage(n); });
    center.observe(QString::fromLatin1(kLANClientTextInput), this,
                   [this](const Notification& n) { handleLANClientTextInput(n); });
}

ApplicationHandlers::~ApplicationHandlers() {
    // The windows' observers call back into this object: they go first.
    for (const auto& window : std::as_const(m_windows))
        for (const QMetaObject::Connection& observer : std::as_const(window->observers))
            QObject::disconnect(observer);
}

void ApplicationHandlers::addWindow(QObject* window, TranscriptWindowHooks hooks) {
    // A null window, or one registered before, is ignored, so a window never has two sets of
    // observers from repeated calls.
    if (!window || findWindow(window))
        return;
    auto entry = std::make_shared<Window>();
    entry->object = window;
    entry->hooks = std::move(hooks);
    NotificationCenter& center = m_services.notificationCenter();
    // The observers live on the window: they go with it, or with removeWindow().
    std::weak_ptr<Window> weak = entry;
    entry->observers << center.observe(QString::fromLatin1(kOpenSettings), window,
                                       [weak](const Notification&) {
                                           if (auto w = weak.lock(); w && w->hooks.openSettings)
                                               w->hooks.openSettings();
                                       });
    for (const CreateRelay& relay : kCreateRelays) {
        const QString create = QString::fromLatin1(relay.create);
        entry->observers << center.observe(QString::fromLatin1(relay.request), window,
                                           [this, weak, create](const Notification&) {
                                               // Settings are opened before the relay is armed,
                                               // because the create notification is meant for the
                                               // page that this builds.
                                               if (auto w = weak.lock(); w && w->hooks.openSettings)
                                                   w->hooks.openSettings();
                                               relayCreateRequest(create);
                                           });
    }
    // A window destroyed without removeWindow() is cleaned up here. With `this` as the context,
    // the connection also ends when the handlers are destroyed first.
    connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
    m_windows.append(entry);
}

void ApplicationHandlers::removeWindow(QObject* window) {
    if (Window* entry = findWindow(window))
        for (const QMetaObject::Connection& observer : std::as_const(entry->observers))
            QObject::disconnect(observer);
    // Runs for an unregistered window too, where it only sweeps out entries whose window is
    // already gone.
    forget(window);
}

void ApplicationHandlers::windowShown(QObject* window) {
    // Unknown windows are ignored, so m_lastShown refers only to a registered window or to
    // nothing.
    if (findWindow(window))
        m_lastShown = window;
}

bool ApplicationHandlers::hasMainWindow() const {
    // Chat-only windows don't count. When they are the only ones open, new messages raise no
    // notification here and LAN text is dropped.
    for (const auto& window : m_windows)
        if (window->object && !window->hooks.chatOnly)
            return true;
    return false;
}

int ApplicationHandlers::windowCount() const {
    int count = 0;
    for (const auto& window : m_windows)
        if (window->object)
            ++count;
    return count;
}

ApplicationHandlers::Window* ApplicationHandlers::findWindow(QObject* window) {
    // The test for a null argument is needed because the QPointer of a destroyed window is null as
    // well and would otherwise match.
    for (const auto& entry : std::as_const(m_windows))
        if (entry->object == window && window)
            return entry.get();
    return nullptr;
}

void ApplicationHandlers::forget(QObject* window) {
    m_windows.removeIf([window](const std::shared_ptr<Window>& entry) {
        // QPointers are already cleared when QObject emits destroyed(), so the pointer comparison
        // alone would miss the entry on that path. The null test catches it.
        return !entry->object || entry->object == window;
    });
    if (m_lastShown == window)
        m_lastShown = nullptr;
}

void ApplicationHandlers::relayCreateRequest(const QString& createName) {
    // The settings window needs a turn of the event loop to build its page first. The
    // relay is not cancelled when the window closes.
    const quint64 id = ++m_lastRelayId;
    // The map owns the timer while it is pending, and the id lets the callback find its own entry,
    // so several requests can wait side by side. Erasing the entry directly in the callback would
    // destroy the timer while it is still running, hence the queued call.
    m_relays.emplace(id, m_services.clock().singleShot(kRelayDelay, this, [this, id, createName] {
        m_services.notificationCenter().post(createName);
        // Released after the tick has returned.
        QMetaObject::invokeMethod(
            this, [this, id] { m_relays.erase(id); }, Qt::QueuedConnection);
    }));
}

void ApplicationHandlers::handleNewMessage(const Notification& notification) {
    if (!hasMainWindow())
        return;
    const QVariant value = notification.userInfo.value(QStringLiteral("message"));
    // The type must match exactly, as value<Message>() would turn anything else into a
    // default-constructed message and notify about that.
    if (value.metaType() != QMetaType::fromType<Message>())
        return;
    const Message message = value.value<Message>();
    m_services.notificationManager().notifyNewMessage(message, m_services.channelManager());
    const QList<Keyword> keywords = m_services.keywordManager().keywords();
    // The ids are looked up in one snapshot of the keywords. An id with no keyword, for example
    // one deleted since the match, is skipped, and the break limits each id to one notification.
    for (const QUuid& id : message.detectedKeywords) {
        for (const Keyword& keyword : keywords) {
            if (keyword.id == id) {
                m_services.notificationManager().notifyKeywordDetected(keyword, message);
                break;
            }
        }
    }
}

std::optional<LANSenderColor> ApplicationHandlers::readSenderColor(const QVariantMap& userInfo) {
    auto component = [&](const char* key) -> std::optional<double> {
        const QVariant value = userInfo.value(QLatin1String(key));
        switch (value.typeId()) {
            case QMetaType::Double:
            case QMetaType::Float:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong: {
                const double number = value.toDouble();
                // Must come before the clamp: std::clamp hands NaN back unchanged, since each
                // comparison with it is false. Finite values are pulled into range, so 1.7 becomes
                // 1.0 and -0.2 becomes 0.0.
                if (!std::isfinite(number))
                    return std::nullopt;
                return std::clamp(number, 0.0, 1.0);
            }
            default:
                return std::nullopt;
        }
    };
    const auto red = component("senderColorR");
    const auto green = component("senderColorG");
    const auto blue = component("senderColorB");
    // All or nothing: a post with only red and green counts as having no colour, rather than being
    // mixed with defaults.
    if (!red || !green || !blue)
        return std::nullopt;
    return LANSenderColor{*red, *green, *blue};
}

void ApplicationHandlers::handleLANClientTextInput(const Notification& notification) {
    if (!hasMainWindow())
        return;
    const QVariantMap& info = notification.userInfo;
    const QVariant groupValue = info.value(QStringLiteral("groupId"));
    const std::optional<QUuid> groupId =
        groupValue.typeId() == QMetaType::QString ? parseUuid(groupValue.toString()) : std::nullopt;
    // A post without a readable group id or without a text string is dropped silently; only a
    // refusal by the group itself, below, is written to the console.
    if (!groupId)
        return;
    const QVariant textValue = info.value(QStringLiteral("text"));
    if (textValue.typeId() != QMetaType::QString)
        return;

    // Text reaches only a group that exists and accepts LAN text; the console names the
    // group, never the text.
    const QList<Group> groups = m_services.channelManager().groups();
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group& g) { return g.id == *groupId; });
    if (group == groups.end() || !group->lanShareEnabled || !group->lanTextInputEnabled) {
        // An unknown group has no name to show, so its id stands in.
        const QString name = group == groups.end() ? uuidString(*groupId) : group->name;
        Console::peerLine(QStringLiteral("⚠️ 已丢弃发往分组 %1 "
                                         "的局域网文本：分组不存在或未开启共享文本输入")
                              .arg(Console::outsideText(name)));
        return;
    }

    const QDateTime now = m_services.clock().now();
    QDateTime timestamp = now;
    const QVariant timeValue = info.value(QStringLiteral("timestamp"));
    if (timeValue.typeId() == QMetaType::QDateTime) {
        const QDateTime posted = timeValue.toDateTime();
        // The age is positive for a past time. A post from two hours ago gives 7,200,000 and keeps
        // its time; one five seconds ahead gives -5,000 and falls back to now. An invalid time
        // takes the same path through -1. Exactly 24 hours, 86,400,000, is still accepted.
        const qint64 ageMs = posted.isValid() ? posted.msecsTo(now) : -1;
        if (ageMs >= 0 &&
            ageMs <=
                std::chrono::duration_cast<std::chrono::milliseconds>(kMaxLANTimestampAge).count())
            timestamp = posted;
    }

    const QString senderName = senderNameFrom(info.value(QStringLiteral("senderName")));
    // Called only after the checks above, because it can change and store channels and the group.
    const std::optional<QUuid> channelId =
        resolveLANSourceChannel(*groupId, senderName, readSenderColor(info));

    Message message;
    message.text = textValue.toString();
    message.timestamp = timestamp;
    message.channelId = channelId;
    message.groupId = groupId;
    // No channel could be given to the sender (a list at its bound): the text still shows in
    // the group, under the sender's name.
    if (!channelId)
        message.channelDisplayNameOverride =
            senderName.trimmed().isEmpty() ? kDefaultSenderName : senderName.trimmed();
    message.isKeyboardInput = true;
    m_services.messages().append(message);
    m_services.notificationManager().notifyNewMessage(message, m_services.channelManager());
}

std::optional<QUuid> ApplicationHandlers::resolveLANSourceChannel(
    const QUuid& groupId, const QString& senderName, const std::optional<LANSenderColor>& color) {
    ChannelManager& manager = m_services.channelManager();
    // This method is public, so the name is trimmed and defaulted here too and does not depend on
    // the caller having done it. The key that identifies the sender's channel is derived from this
    // final name.
    const QString name = senderName.trimmed().isEmpty() ? kDefaultSenderName : senderName.trimmed();
    const QString key = lanSourceKey(name);
    const QString normalizedKey = normalizedLANKey(key);

    const std::optional<Group> group = findGroup(manager, groupId);
    // An unknown group ends without a refusal being told, which keeps m_toldLANRefusals free of
    // ids that senders make up.
    if (!group)
        return std::nullopt;

    // Points an existing LAN channel at this sender. It edits its own copy, and the store sees the
    // result only through updateChannel(), which is skipped when nothing differs, so repeated
    // posts from one sender cause no further updates.
    auto adopt = [&](Channel channel) {
        bool changed = false;
        if (channel.name != name) {
            channel.name = name;
            changed = true;
        }
        if (channel.audioDeviceUID != key) {
            channel.audioDeviceUID = key;
            changed = true;
        }
        // The call stands on the left on purpose: with `changed` first, a new name would
        // short-circuit the expression and the colour would not be applied.
        changed = applySenderColor(channel, color) || changed;
        // The text still goes to the channel as it is when the change is refused.
        if (changed)
            if (const auto refusal = manager.updateChannel(channel))
                tellLANRefusal(*group, *refusal);
        return channel.id;
    };

    std::optional<QUuid> channelId;
    // A: the group's first LAN source channel takes the sender, whoever it carried before.
    for (const QUuid& memberId : group->channelIds) {
        const std::optional<Channel> member = manager.channel(memberId);
        if (member && isLANSourceUID(member->audioDeviceUID.value_or(QString()))) {
            channelId = adopt(*member);
            break;
        }
    }
    // B: a LAN source channel of this sender anywhere. Channels routed to an audio device
    // are never taken over, whatever their name.
    if (!channelId) {
        // The loop runs over a local copy of the list, so the update made by adopt() cannot
        // disturb the iteration.
        const QList<Channel> channels = manager.channels();
        for (const Channel& channel : channels) {
            const QString uid = channel.audioDeviceUID.value_or(QString());
            if (!isLANSourceUID(uid))
                continue;
            // Either match is enough. A sender "anna" finds a LAN channel named " Anna " by name
            // even when the stored key differs, and adopt() then brings name and key into line.
            if (normalizedLANKey(uid) == normalizedKey ||
                channel.name.trimmed().toLower() == name.toLower()) {
                channelId = adopt(channel);
                break;
            }
        }
    }
    // Neither B nor C can make the sender a member of a group already listing
    // kMaxGroupMembers ids, C cannot add to a full channel list, and neither can store what
    // the settings file has no room for: the text then goes without a channel (the caller
    // shows it under the sender's name), and no channel is made that the group could not list.
    const auto refuse = [&](ChannelManager::Refusal refusal) -> std::optional<QUuid> {
        tellLANRefusal(*group, refusal);
        return std::nullopt;
    };
    const bool groupFull = group->channelIds.size() >= ChannelManager::kMaxGroupMembers;
    bool made = false;
    // C: a new channel for the sender.
    if (!channelId) {
        // Checked before the channel is created, so a full group leaves nothing behind to undo.
        if (groupFull)
            return refuse(ChannelManager::Refusal::groupTooLarge);
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        channel.audioDeviceUID = key;
        channel.color = ChannelColor::teal;
        if (color) {
            channel.customColorRed = color->red;
            channel.customColorGreen = color->green;
            channel.customColorBlue = color->blue;
        }
        channel.wendrelEnabled = false;
        if (const auto refusal = manager.addChannel(channel))
            return refuse(*refusal);
        channelId = channel.id;
        // Remembers that the channel came from this call, as only such a channel may be deleted if
        // the group update fails.
        made = true;
    }

    // Membership, read again: updating a channel may have republished the groups.
    if (std::optional<Group> current = findGroup(manager, groupId);
        current && !current->channelIds.contains(*channelId)) {
        current->channelIds.append(*channelId);
        if (const auto refusal = manager.updateGroup(*current)) {
            // A channel adopted in step B existed before and is kept, with its new name and key,
            // even though the group refuses it.
            if (made)
                manager.deleteChannel(*channelId);  // the group could not list it
            return refuse(*refusal);
        }
    }
    return channelId;
}

void ApplicationHandlers::tellLANRefusal(const Group& group, ChannelManager::Refusal refusal) {
    // One bit per cause: a cause with the value 2 uses 1 << 2 = 4. The byte has room for values 0
    // to 7; a larger one would give a zero bit and be told on every post.
    const quint8 bit = quint8(1u << unsigned(refusal));
    quint8& told = m_toldLANRefusals[group.id];
    if (told & bit)
        return;
    // Marked before anything is printed or emitted, so a slot that leads back here for the same
    // group and cause returns at once.
    told |= bit;
    switch (refusal) {
        case ChannelManager::Refusal::channelListFull:
            Console::peerLine(QStringLiteral("⚠️ 频道已达上限 %1 个，未为分组 %2 "
                                             "的局域网发送者新建频道；"
                                             "其文本以发送者名称显示")
                                  .arg(QString::number(ChannelManager::kMaxChannels),
                                       Console::outsideText(group.name)));
            break;
        case ChannelManager::Refusal::settingsFileFull:
            Console::peerLine(QStringLiteral("⚠️ 设置文件已无空间，未为分组 %1 "
                                             "的局域网发送者新建、更改或加入频道；"
                                             "其文本以发送者名称或原频道显示")
                                  .arg(Console::outsideText(group.name)));
            break;
        case ChannelManager::Refusal::groupTooLarge:
        case ChannelManager::Refusal::groupListFull:
            Console::peerLine(QStringLiteral("⚠️ 分组 %1 已列出上限 %2 "
                                             "个频道，未加入局域网发送者的频道；"
                                             "其文本以发送者名称显示")
                                  .arg(Console::outsideText(group.name),
                                       QString::number(ChannelManager::kMaxGroupMembers)));
            break;
    }
    emit lanSenderRefused(group.id, group.name, refusal);
}

std::optional<QUuid> ApplicationHandlers::gestureTargetChannel(
    const ChannelManager& channels, const std::optional<QUuid>& selectedGroupId) {
    if (const std::optional<QUuid> active = channels.activeChannelId())
        return active;
    if (selectedGroupId) {
        // A group that exists but is empty yields no channel. Only an unknown group id falls
        // through to the first channel of all.
        if (const std::optional<Group> group = findGroup(channels, *selectedGroupId))
            return group->channelIds.isEmpty() ? std::nullopt
                                               : std::optional<QUuid>(group->channelIds.first());
    }
    const QList<Channel> all = channels.channels();
    return all.isEmpty() ? std::nullopt : std::optional<QUuid>(all.first().id);
}

void ApplicationHandlers::handleGesturePhrase(const QString& phrase) {
    // The transcript window shown last that is still open; with none, no selection.
    std::optional<QUuid> selectedGroup;
    // With no last shown window, findWindow() gets null and returns null, so the selection stays
    // empty.
    if (Window* window = findWindow(m_lastShown); window && window->hooks.selectedGroupId)
        selectedGroup = window->hooks.selectedGroupId();
    Message message;
    message.text = phrase;
    message.timestamp = m_services.clock().now();
    message.channelId = gestureTargetChannel(m_services.channelManager(), selectedGroup);
    message.isGestureInput = true;
    // Unlike LAN text, a phrase is appended without a main window and even when no target channel
    // was found.
    m_services.messages().append(message);
}
