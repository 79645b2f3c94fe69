#include "network/lan_group_share_service.h"

#include <queue>

#include "network/advertised_service_profile.h"
#include "network/permission_probe.h"
#include "platform/console.h"
#include "platform/local_host.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/uuid_key.h"
#include "platform/uuid_text.h"

namespace {

// The channel's custom colour when all three components are set and finite, else its
// named colour.
LANSharedColor sharedColor(const Channel& channel) {
    const RgbaColor color = channel.finiteDisplayColor();
    return {color.red, color.green, color.blue};
}

LANSharedMessage makeSharedMessage(const Message& message, const UuidHash<const Channel*>& lookup) {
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

// Whether two messages are shared alike, their channels being the same. A text is most
// often the very string seen before, shared: compared by identity before its characters.
bool sharedAlike(const Message& a, const Message& b) {
    return (a.text.isSharedWith(b.text) || a.text == b.text) && a.id == b.id &&
           a.translatedText == b.translatedText && a.timestamp == b.timestamp &&
           a.channelId == b.channelId && a.isKeyboardInput == b.isKeyboardInput &&
           a.isGestureInput == b.isGestureInput;
}

}  // namespace

LANGroupShareService::LANGroupShareService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_settings(dependencies.settings),
      m_notifications(dependencies.notifications),
      m_advertiser(dependencies.advertiser),
      m_clock(dependencies.clock),
      m_names(dependencies.names),
      m_anyFreePort(dependencies.anyFreePort),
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
        error = server->listen(epoch, m_anyFreePort ? quint16(0) : port);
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

qint64 LANGroupShareService::unsentBytes() const {
    qint64 bytes = 0;
    const LANShareServer* server = m_server;
    m_queue->sync([&] { bytes = server->unsentBytes(); });
    return bytes;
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

LANGroupShareService::SharedGroup LANGroupShareService::makeSharedGroup(
    const Group& group, const UuidHash<const Channel*>& lookup, const MessageSequence& messages,
    int& leftOut) {
    SharedGroup shared;
    shared.group.id = uuidString(group.id);
    shared.group.name = group.name;
    shared.group.accessPassword = group.accessPassword;
    shared.group.lanTextInputEnabled = group.lanTextInputEnabled;
    for (const QUuid& channelId : group.channelIds) {
        if (const Channel* channel = lookup.value(channelId))
            shared.group.channels.append(
                {uuidString(channel->id), channel->displayName(), sharedColor(*channel)});
    }
    // A message with a channel belongs to every group that lists its channel. One without a
    // channel (a client's text when no channel could be given to its sender, the channel list
    // or the group at its bound) belongs to the group it was posted into, as the host's own
    // views show it; it is carried without channel fields. The newest kMessageWindow, found
    // from the end so a long transcript costs only what the window needs. Past the byte bound
    // the rest of the kMessageWindow is only counted, not written.
    const UuidSet members(group.channelIds.cbegin(), group.channelIds.cend());
    qint64 bytes = 0;
    int counted = 0;
    bool full = false;
    for (qsizetype i = messages.size() - 1; i >= 0 && counted < kMessageWindow; --i) {
        const Message& message = messages.at(i);
        if (message.channelId ? !members.contains(*message.channelId) : message.groupId != group.id)
            continue;
        ++counted;
        if (full) {
            ++leftOut;
            continue;
        }
        // Valid until the next message is written.
        const WrittenMessage& written = writtenMessage(message, lookup);
        const std::optional<QByteArray>& json = written.json;
        if (!json)
            continue;
        const qint64 cost = json->size() + (shared.window.isEmpty() ? 0 : 1);
        if (bytes + cost > kMaxWindowBytes) {
            full = true;
            ++leftOut;
            continue;
        }
        bytes += cost;
        shared.window.append({written.id, *json, i});
    }
    std::reverse(shared.window.begin(), shared.window.end());
    return shared;
}

const LANGroupShareService::WrittenMessage& LANGroupShareService::writtenMessage(
    const Message& message, const UuidHash<const Channel*>& lookup) {
    // A channel in two shared groups brings its messages into both: written once.
    for (const UuidHash<WrittenMessage>* cache : {&m_writing, &m_written}) {
        const auto written = cache->constFind(message.id);
        if (written != cache->cend() && sharedAlike(written->source, message))
            return cache == &m_writing ? *written : *m_writing.insert(message.id, *written);
    }
    ++m_messageEncodings;
    const LANSharedMessage shared = makeSharedMessage(message, lookup);
    return *m_writing.insert(message.id, {message, shared.id, lanMessageJSON(shared)});
}

int LANGroupShareService::keepWithinFrame(QList<SharedGroup>& groups) {
    // The groups' own fields, their channel lists and the commas between groups and
    // messages come first; the messages get what is left of the frame, up to their bound.
    // The snapshot's own fields and a delta's removed group ids (390 KB for 10,000 groups)
    // fit the room kept for them.
    constexpr qint64 kSnapshotRoom = 1024 * 1024;
    qint64 skeleton = kSnapshotRoom + groups.size();
    qint64 total = 0;
    for (const SharedGroup& group : std::as_const(groups)) {
        skeleton += group.json.head.size() + group.json.tail.size();
        for (const WindowMessage& message : group.window)
            total += message.json.size() + 1;
    }
    const qint64 budget = std::min(kMaxSharedBytes, LANSharedSnapshot::kMaxBodyLength - skeleton);
    if (total <= budget)
        return 0;
    // Oldest first across all groups: by position in the message sequence.
    using Oldest = std::pair<qsizetype, qsizetype>;  // (position, group)
    std::priority_queue<Oldest, std::vector<Oldest>, std::greater<>> oldest;
    std::vector<qsizetype> dropped(size_t(groups.size()), 0);
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (!groups[g].window.isEmpty())
            oldest.push({groups[g].window.first().position, g});
    }
    int count = 0;
    while (total > budget && !oldest.empty()) {
        const qsizetype g = oldest.top().second;
        oldest.pop();
        const QList<WindowMessage>& window = groups[g].window;
        total -= window[dropped[size_t(g)]].json.size() + 1;
        ++count;
        if (++dropped[size_t(g)] < window.size())
            oldest.push({window[dropped[size_t(g)]].position, g});
    }
    for (qsizetype g = 0; g < groups.size(); ++g)
        groups[g].window.remove(0, dropped[size_t(g)]);
    return count;
}

void LANGroupShareService::publish(const QList<Group>& groups, const QList<Channel>& channels,
                                   const MessageSequence& messages) {
    // What a message carries of its channel (name, colour) is written with it: a change of
    // the channels writes the windows anew and files the channels by id again. The store
    // hands out its one list shared until it changes, so telling it unchanged costs nothing
    // and a publish (a post) costs nothing per channel.
    if (!(channels == m_writtenChannels)) {
        m_written.clear();
        m_writtenChannels = channels;
        ++m_channelFilings;
        m_channelsById.clear();
        m_channelsById.reserve(m_writtenChannels.size());
        for (const Channel& channel : std::as_const(m_writtenChannels)) {
            // With duplicate ids the first one counts.
            if (!m_channelsById.contains(channel.id))
                m_channelsById.insert(channel.id, &channel);
        }
    }
    QList<SharedGroup> shared;
    QHash<QString, WrittenGroup> writtenGroups;
    QSet<QString> ids;
    int leftOut = 0;
    m_writing.clear();
    for (const Group& group : groups) {
        if (!group.lanShareEnabled)
            continue;
        SharedGroup next = makeSharedGroup(group, m_channelsById, messages, leftOut);
        // A group's fields and channels are written again only when they changed.
        const auto written = m_writtenGroups.constFind(next.group.id);
        WrittenGroup writtenGroup =
            written != m_writtenGroups.cend() && written->group == next.group
                ? *written
                : WrittenGroup{next.group, lanGroupJSONShell(next.group)};
        // A group that cannot be carried (a number JSON cannot write) is left out.
        if (!writtenGroup.json)
            continue;
        next.json = *writtenGroup.json;
        writtenGroups.insert(next.group.id, std::move(writtenGroup));
        ids.insert(next.group.id);
        shared.append(std::move(next));
    }
    m_written = std::exchange(m_writing, {});
    m_writtenGroups = std::move(writtenGroups);
    leftOut += keepWithinFrame(shared);
    if (leftOut > 0 && !m_toldLeftOut) {
        Console::line(QStringLiteral("⚠️ LAN share: older messages left out of what clients "
                                     "receive (%1 now), to keep each snapshot within %2 MiB of "
                                     "messages per group and %3 MiB in all")
                          .arg(leftOut)
                          .arg(kMaxWindowBytes / (1024 * 1024))
                          .arg(kMaxSharedBytes / (1024 * 1024)));
    }
    m_toldLeftOut = leftOut > 0;
    QStringList removed;
    for (const QString& id : std::as_const(m_latestGroupIds)) {
        if (!ids.contains(id))
            removed.append(id);
    }
    QHash<QString, MessageIds> windows;
    for (const SharedGroup& group : shared) {
        QSet<QString> messageIds;
        messageIds.reserve(group.window.size());
        for (const WindowMessage& message : group.window)
            messageIds.insert(message.id);
        windows.insert(group.group.id,
                       std::make_shared<const QSet<QString>>(std::move(messageIds)));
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

void LANGroupShareService::appendSnapshotPieces(LANSnapshotPieces& pieces,
                                                const LANSharedSnapshot& snapshot,
                                                const QList<SharedGroup>& groups,
                                                const std::vector<const void*>* known) {
    const LANJSONShell shell = lanSnapshotJSONShell(snapshot);
    pieces.append(shell.head);
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const SharedGroup& group = groups[g];
        const auto* knownIds =
            known ? static_cast<const QSet<QString>*>((*known)[size_t(g)]) : nullptr;
        if (g > 0)
            pieces.appendComma();
        pieces.append(group.json.head);
        bool first = true;
        for (const WindowMessage& message : group.window) {
            if (knownIds && knownIds->contains(message.id))
                continue;
            if (!std::exchange(first, false))
                pieces.appendComma();
            pieces.append(message.json);
        }
        pieces.append(group.json.tail);
    }
    pieces.append(shell.tail);
}

const std::shared_ptr<LANGroupShareService::FullFrame>& LANGroupShareService::fullFrame() {
    if (!m_fullFrame) {
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kFull;
        snapshot.hostName = m_label;
        snapshot.sentAt = m_clock.now();
        auto full = std::make_shared<FullFrame>();
        appendSnapshotPieces(full->pieces, snapshot, m_latestGroups, nullptr);
        ++m_fullEncodings;
        if (full->pieces.size() > LANSharedSnapshot::kMaxBodyLength) {
            // Only the groups' own fields and channel lists can take the frame's room.
            Console::line(QStringLiteral("❌ LAN share: the shared groups and their channel "
                                         "lists pass %1 MiB; no client receives them")
                              .arg(LANSharedSnapshot::kMaxBodyLength / (1024 * 1024)));
            full.reset();
        }
        m_fullFrame = std::move(full);
    }
    return *m_fullFrame;
}

void LANGroupShareService::sendFullSnapshot(quint64 connection, RoundCache& round) {
    // A snapshot that cannot be made is not sent and leaves the client without a state, so
    // its next delta is a "full" again.
    const std::shared_ptr<FullFrame>& frame = fullFrame();
    if (!frame)
        return;
    m_peerStates[connection] = rememberSentMessages({}, {});
    // The clients share the one frame: it is joined once and never written to.
    round.outgoing.append({connection, {}, frame});
}

void LANGroupShareService::sendDelta(quint64 connection, const QStringList& removed,
                                     RoundCache& round) {
    auto state = m_peerStates.find(connection);
    if (state == m_peerStates.end()) {
        sendFullSnapshot(connection, round);
        return;
    }
    std::vector<const void*> key;
    key.reserve(size_t(m_latestGroups.size()));
    for (const SharedGroup& group : std::as_const(m_latestGroups))
        key.push_back(state->second.knownMessageIdsByGroup.value(group.group.id).get());
    auto cached = round.deltaFrames.find(key);
    if (cached == round.deltaFrames.end()) {
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kDelta;
        snapshot.hostName = m_label;
        snapshot.sentAt = round.sentAt;
        snapshot.removedGroupIds = removed;
        LANSnapshotPieces pieces;
        appendSnapshotPieces(pieces, snapshot, m_latestGroups, &key);
        // A delta carries a part of the windows a "full" carries; only the removed ids
        // could take it past the frame.
        std::optional<QByteArray> frame;
        if (pieces.size() <= LANSharedSnapshot::kMaxBodyLength)
            frame = pieces.frame();
        cached = round.deltaFrames.emplace(key, std::move(frame)).first;
    }
    // Not sendable: nothing is sent and the client's record stays, so the same messages are
    // offered again in its next delta.
    if (!cached->second)
        return;
    state->second = rememberSentMessages(std::move(state->second), removed);
    round.outgoing.append({connection, *cached->second, {}});
}

void LANGroupShareService::flush(RoundCache& round) {
    if (round.outgoing.isEmpty())
        return;
    LANShareServer* server = m_server;
    m_queue->async([server, outgoing = std::move(round.outgoing)] {
        for (const Outgoing& item : outgoing) {
            if (!item.full) {
                server->send(item.connection, item.frame);
                continue;
            }
            if (!item.full->frame)
                item.full->frame = item.full->pieces.frame();
            server->send(item.connection, *item.full->frame);
        }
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
                              [&](const SharedGroup& g) { return g.group.id == groupId; });
    if (group == m_latestGroups.cend() || !group->group.lanTextInputEnabled)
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
