#include "network/lan_group_share_service.h"

#include "network/advertised_service_profile.h"
#include "network/permission_probe.h"
#include "platform/console.h"
#include "platform/local_host.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"

namespace {

// The channel's custom colour when all three components are set and finite, else its
// named colour.
LANSharedColor sharedColor(const Channel& channel) {
    const RgbaColor color = channel.finiteDisplayColor();
    return {color.red, color.green, color.blue};
}

LANSharedMessage makeSharedMessage(const Message& message,
                                   const QHash<QUuid, const Channel*>& lookup) {
    LANSharedMessage shared;
    shared.id = uuidString(message.id);
    shared.text = message.text;
    shared.translatedText = message.translatedText;
    shared.timestamp = message.timestamp;
    shared.isKeyboardInput = message.isKeyboardInput;
    shared.isGestureInput = message.isGestureInput;
    if (message.channelId) {
        shared.channelId = uuidString(*message.channelId);
        if (const Channel* channel = lookup.value(*message.channelId)) {
            shared.channelName = channel->displayName();
            shared.channelColor = sharedColor(*channel);
        }
    }
    return shared;
}

}  // namespace

LANGroupShareService::LANGroupShareService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_settings(dependencies.settings),
      m_notifications(dependencies.notifications),
      m_advertiser(dependencies.advertiser),
      m_clock(dependencies.clock),
      m_names(dependencies.names),
      m_label(localComputerName(dependencies.names)),
      m_inbox({dependencies.limits.maxWaitingCommands, dependencies.limits.maxWaitingBytes,
               dependencies.limits.maxWaitingBytesTotal}),
      m_queue(std::make_unique<SerialQueue>(AdvertisedServiceProfile::lanSharing().queueLabel)) {
    m_probe = std::make_unique<PermissionProbe>(AdvertisedServiceProfile::lanSharing(),
                                                dependencies.browser, m_clock, m_queue->context());
    const QHostAddress listenAddress = dependencies.listenAddress;
    const LANShareServer::Limits limits = dependencies.limits;
    // Reports come from the queue; the hop to the main thread is dropped once this object is
    // gone, and the epoch check drops reports of replaced listeners.
    LANShareServer::Reports reports;
    reports.accepted = [this](quint64 epoch, quint64 connection) {
        MainThread::post(this, [this, epoch, connection] { acceptConnection(epoch, connection); });
    };
    reports.closed = [this](quint64 epoch, quint64 connection) {
        MainThread::post(this, [this, epoch, connection] { forgetConnection(epoch, connection); });
    };
    reports.command = [this](quint64 epoch, quint64 connection, LANClientCommand command) {
        const LANCommandInbox::Added added = m_inbox.add(epoch, connection, std::move(command));
        if (added.wake)
            MainThread::post(this, [this] { takeCommands(); });
        return added.room;
    };
    m_queue->sync(
        [&] { m_server = new LANShareServer(listenAddress, limits, m_clock, std::move(reports)); });
}

LANGroupShareService::~LANGroupShareService() {
    m_advertisement.reset();
    m_probe.reset();
    // Every task queued before this runs first, so none of them meets a deleted server.
    m_queue->sync([this] {
        delete m_server;
        m_server = nullptr;
    });
    m_queue.reset();
}

void LANGroupShareService::applySettings() {
    const AdvertisedServiceSettings settings = AdvertisedServiceSettings::read(
        AdvertisedServiceProfile::lanSharing(), m_settings, m_names);
    if (!settings.enabled) {
        stop();
        return;
    }
    if (settings.isServedBy(m_listeningPort.has_value(), m_activePort, m_activeBonjourName))
        return;
    cancelListenerAndConnections();
    if (m_label != settings.broadcastName)
        m_fullFrame.reset();
    m_label = settings.broadcastName;
    startListener(settings.port, settings.broadcastName);
    m_activePort = settings.port;
    m_activeBonjourName = settings.broadcastName;
}

void LANGroupShareService::stop() {
    m_probe->stop();
    cancelListenerAndConnections();
    m_activePort.reset();
    m_activeBonjourName.reset();
}

void LANGroupShareService::cancelListenerAndConnections() {
    ++m_epoch;
    m_advertisement.reset();
    m_listeningPort.reset();
    m_connections.clear();
    m_peerStates.clear();
    // What the old listener's clients sent is not handled; they are closed next.
    m_inbox.clear();
    LANShareServer* server = m_server;
    m_queue->async([server] { server->closeAll(); });
}

void LANGroupShareService::startListener(quint16 port, const QString& name) {
    m_probe->start();
    const quint64 epoch = ++m_epoch;
    std::optional<QString> error;
    std::optional<quint16> bound;
    LANShareServer* server = m_server;
    m_queue->sync([&] {
        error = server->listen(epoch, port);
        bound = server->port();
    });
    if (error) {
        Console::line(QStringLiteral("❌ LAN share listener start failed: ") + *error);
        return;
    }
    m_listeningPort = bound;
    // Reports of the advertisement change nothing here: clients that know the address
    // connect whether or not the name is published.
    m_advertisement = m_advertiser.advertise(
        name, AdvertisedServiceProfile::lanSharing().serviceType, bound.value_or(port), this,
        [](const ServiceAdvertisementReport&) {});
}

std::optional<quint16> LANGroupShareService::listeningPort() const {
    return m_listeningPort;
}

void LANGroupShareService::acceptConnection(quint64 epoch, quint64 connection) {
    if (epoch != m_epoch)
        return;
    m_connections.insert(connection);
    // An accepted socket is already connected: its "full" goes out now.
    RoundCache round;
    round.sentAt = m_clock.now();
    sendFullSnapshot(connection, round);
    flush(round);
}

void LANGroupShareService::forgetConnection(quint64 epoch, quint64 connection) {
    if (epoch != m_epoch)
        return;
    m_connections.remove(connection);
    m_peerStates.erase(connection);
}

LANSharedGroup LANGroupShareService::makeSharedGroup(const Group& group,
                                                     const QHash<QUuid, const Channel*>& lookup,
                                                     const MessageSequence& messages) {
    LANSharedGroup shared;
    shared.id = uuidString(group.id);
    shared.name = group.name;
    shared.accessPassword = group.accessPassword;
    shared.lanTextInputEnabled = group.lanTextInputEnabled;
    for (const QUuid& channelId : group.channelIds) {
        if (const Channel* channel = lookup.value(channelId))
            shared.channels.append(
                {uuidString(channel->id), channel->displayName(), sharedColor(*channel)});
    }
    // Membership is by channel alone; the newest kMessageWindow, found from the end so a
    // long transcript costs only what the window needs.
    const QSet<QUuid> members(group.channelIds.cbegin(), group.channelIds.cend());
    QList<const Message*> window;
    for (auto it = messages.crbegin(); it != messages.crend() && window.size() < kMessageWindow;
         ++it) {
        if (it->channelId && members.contains(*it->channelId))
            window.append(&*it);
    }
    shared.messages.reserve(window.size());
    for (auto it = window.crbegin(); it != window.crend(); ++it)
        shared.messages.append(makeSharedMessage(**it, lookup));
    return shared;
}

void LANGroupShareService::publish(const QList<Group>& groups, const QList<Channel>& channels,
                                   const MessageSequence& messages) {
    QHash<QUuid, const Channel*> lookup;
    lookup.reserve(channels.size());
    for (const Channel& channel : channels) {
        // With duplicate ids the first one counts.
        if (!lookup.contains(channel.id))
            lookup.insert(channel.id, &channel);
    }
    QList<LANSharedGroup> shared;
    QSet<QString> ids;
    for (const Group& group : groups) {
        if (!group.lanShareEnabled)
            continue;
        shared.append(makeSharedGroup(group, lookup, messages));
        ids.insert(shared.last().id);
    }
    QStringList removed;
    for (const QString& id : std::as_const(m_latestGroupIds)) {
        if (!ids.contains(id))
            removed.append(id);
    }
    QHash<QString, MessageIds> windows;
    for (const LANSharedGroup& group : shared) {
        QSet<QString> ids;
        ids.reserve(group.messages.size());
        for (const LANSharedMessage& message : group.messages)
            ids.insert(message.id);
        windows.insert(group.id, std::make_shared<const QSet<QString>>(std::move(ids)));
    }
    m_latestWindowIds = std::move(windows);
    m_latestGroups = std::move(shared);
    m_latestGroupIds = std::move(ids);
    m_fullFrame.reset();
    broadcastDelta(removed);
}

void LANGroupShareService::broadcastDelta(const QStringList& removed) {
    RoundCache round;
    round.sentAt = m_clock.now();
    for (quint64 connection : std::as_const(m_connections))
        sendDelta(connection, removed, round);
    flush(round);
}

LANGroupShareService::PeerSyncState LANGroupShareService::rememberSentMessages(
    PeerSyncState state, const QStringList& removed) const {
    for (auto it = m_latestWindowIds.cbegin(); it != m_latestWindowIds.cend(); ++it)
        state.knownMessageIdsByGroup.insert(it.key(), it.value());
    for (const QString& id : removed)
        state.knownMessageIdsByGroup.remove(id);
    return state;
}

const std::optional<QByteArray>& LANGroupShareService::fullFrame() {
    if (!m_fullFrame) {
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kFull;
        snapshot.hostName = m_label;
        snapshot.sentAt = m_clock.now();
        snapshot.groups = m_latestGroups;
        const std::optional<QByteArray> body = snapshot.encode();
        m_fullFrame = body ? std::optional(lanFrame(*body)) : std::nullopt;
        ++m_fullEncodings;
    }
    return *m_fullFrame;
}

void LANGroupShareService::sendFullSnapshot(quint64 connection, RoundCache& round) {
    // A snapshot that cannot be encoded is not sent and leaves the client without a state,
    // so its next delta is a "full" again.
    const std::optional<QByteArray>& frame = fullFrame();
    if (!frame)
        return;
    m_peerStates[connection] = rememberSentMessages({}, {});
    // The clients share the one buffer: a frame is never written to.
    round.outgoing.append({connection, *frame});
}

void LANGroupShareService::sendDelta(quint64 connection, const QStringList& removed,
                                     RoundCache& round) {
    auto state = m_peerStates.find(connection);
    if (state == m_peerStates.end()) {
        sendFullSnapshot(connection, round);
        return;
    }
    std::vector<const void*> key;
    key.reserve(m_latestGroups.size());
    for (const LANSharedGroup& group : m_latestGroups)
        key.push_back(state->second.knownMessageIdsByGroup.value(group.id).get());
    auto cached = round.deltaFrames.find(key);
    if (cached == round.deltaFrames.end()) {
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kDelta;
        snapshot.hostName = m_label;
        snapshot.sentAt = round.sentAt;
        snapshot.removedGroupIds = removed;
        snapshot.groups.reserve(m_latestGroups.size());
        for (qsizetype i = 0; i < m_latestGroups.size(); ++i) {
            const LANSharedGroup& group = m_latestGroups[i];
            const auto* known = static_cast<const QSet<QString>*>(key[size_t(i)]);
            LANSharedGroup delta = group;
            delta.messages.clear();
            for (const LANSharedMessage& message : group.messages) {
                if (!known || !known->contains(message.id))
                    delta.messages.append(message);
            }
            snapshot.groups.append(std::move(delta));
        }
        const std::optional<QByteArray> body = snapshot.encode();
        cached =
            round.deltaFrames.emplace(key, body ? std::optional(lanFrame(*body)) : std::nullopt)
                .first;
    }
    // Not encodable: nothing is sent and the client's record stays, so the same messages are
    // offered again in its next delta.
    if (!cached->second)
        return;
    state->second = rememberSentMessages(std::move(state->second), removed);
    round.outgoing.append({connection, *cached->second});
}

void LANGroupShareService::flush(RoundCache& round) {
    if (round.outgoing.isEmpty())
        return;
    LANShareServer* server = m_server;
    m_queue->async([server, outgoing = std::move(round.outgoing)] {
        for (const auto& [connection, frame] : outgoing)
            server->send(connection, frame);
    });
}

void LANGroupShareService::takeCommands() {
    LANCommandInbox::Taken taken = m_inbox.take(kCommandsPerTurn);
    if (!taken.resume.empty()) {
        LANShareServer* server = m_server;
        m_queue->async([server, resume = std::move(taken.resume)] {
            for (quint64 connection : resume)
                server->resume(connection);
        });
    }
    for (const LANCommandInbox::Waiting& waiting : taken.commands)
        handleClientCommand(waiting.epoch, waiting.command);
    // The rest waits for a later turn, behind whatever these commands and others made due.
    if (m_inbox.endTurn())
        MainThread::post(this, [this] { takeCommands(); });
}

void LANGroupShareService::handleClientCommand(quint64 epoch, const LANClientCommand& command) {
    if (epoch != m_epoch)
        return;
    if (command.kind != LANClientCommand::kPostText)
        return;
    const QString groupId = command.groupId.trimmed();
    const QString text = command.text.trimmed();
    if (groupId.isEmpty() || text.isEmpty())
        return;
    auto group = std::find_if(m_latestGroups.cbegin(), m_latestGroups.cend(),
                              [&](const LANSharedGroup& g) { return g.id == groupId; });
    if (group == m_latestGroups.cend() || !group->lanTextInputEnabled)
        return;
    // The group's access password is not consulted: clients never send it.
    const QString senderName = command.senderName ? command.senderName->trimmed() : QString();
    QVariantMap info;
    info.insert(QStringLiteral("groupId"), groupId);
    info.insert(QStringLiteral("text"), text);
    info.insert(QStringLiteral("timestamp"), command.timestamp.value_or(m_clock.now()));
    info.insert(QStringLiteral("senderName"),
                senderName.isEmpty() ? QStringLiteral("iOS") : senderName);
    info.insert(QStringLiteral("messageId"), command.messageId.value_or(newUuidString()));
    const std::optional<LANSharedColor> color = command.senderColor;
    info.insert(QStringLiteral("senderColorR"), color ? QVariant(color->r) : QVariant());
    info.insert(QStringLiteral("senderColorG"), color ? QVariant(color->g) : QVariant());
    info.insert(QStringLiteral("senderColorB"), color ? QVariant(color->b) : QVariant());
    m_notifications.post(kTextInputNotification, {}, info);
    broadcastDeltaLater();
}

void LANGroupShareService::broadcastDeltaLater() {
    // A stream of posts is read in one go: one delta after all of them, not one per post.
    if (std::exchange(m_deltaPending, true))
        return;
    MainThread::post(this, [this] {
        m_deltaPending = false;
        broadcastDelta({});
    });
}
