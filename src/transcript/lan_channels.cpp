/*
 * Ties channels fed from the LAN to the published hosts by comparing keys made from names. The
 * connection test only reads and wants an exact key. The sync reduces the hosts to key, name and
 * colour, finds one for each LAN-source channel, also by partial name, and writes back the
 * channels that differ. Both pass over this computer's own share.
 */
#include "transcript/lan_channels.h"

#include "model/channel_manager.h"
#include "model/lan_source_key.h"
#include "transcript/source_label.h"

namespace {

const QString kDefaultSourceMarker = QStringLiteral("|channel|source-default");

// Cuts by length alone, so the caller must already know that the UID starts with the prefix.
QString restOfUID(const QString& uid, const QString& prefix) {
    return uid.mid(prefix.size());
}

struct HostEntry {
    QString key;
    QString name;
    std::optional<LANSharedColor> color;
};

// Connection state is not looked at: a listed host that is disconnected can still name and colour
// its channels.
QList<HostEntry> hostEntries(const LanChannels::Hosts& hosts, const QString& localHostName) {
    QList<HostEntry> entries;
    for (const LANSourceBrowser::HostSession& host : hosts) {
        const QString name = host.hostName.trimmed();
        if (name.isEmpty() || LanChannels::isOwnHost(host, localHostName))
            continue;
        HostEntry entry{lanMatchKey(name), name, std::nullopt};
        // A host without a key has nothing to match by or to write into a channel's UID.
        if (entry.key.isEmpty())
            continue;
        // The first shared channel's colour stands for the whole host; with none shared, matched
        // channels keep their own colour.
        if (!host.sources.channels.isEmpty())
            entry.color = host.sources.channels.first().color;
        entries.append(entry);
    }
    return entries;
}

// The result points into `entries`, so that list must outlive it unchanged. Among exact matches
// the first host in list order wins, whichever of the two keys it equals.
const HostEntry* hostFor(const QList<HostEntry>& entries, const QString& channelKey,
                         const QString& nameKey) {
    for (const HostEntry& entry : entries)
        if ((!channelKey.isEmpty() && entry.key == channelKey) ||
            (!nameKey.isEmpty() && entry.key == nameKey))
            return &entry;
    // A short or common name would otherwise attach itself to whichever host happens to
    // come first; containment decides only when it points at exactly one host.
    if (nameKey.size() < LanChannels::kMinContainmentKeyLength)
        return nullptr;
    const HostEntry* match = nullptr;
    for (const HostEntry& entry : entries) {
        if (entry.key.size() < LanChannels::kMinContainmentKeyLength)
            continue;
        // With the name key "studio", a lone host "studioipad" matches; if "studiomac" is listed
        // too, both contain it and the answer is none.
        if (entry.key.contains(nameKey) || nameKey.contains(entry.key)) {
            if (match)
                return nullptr;
            match = &entry;
        }
    }
    return match;
}

}  // namespace

// The marker may stand anywhere in the id, not just at its end.
bool LanChannels::isDefaultSource(const LANSharedChannel& channel) {
    return channel.id.contains(kDefaultSourceMarker);
}

// Channels that are not default sources add no key, so their names cannot tie a channel to this
// host.
QSet<QString> LanChannels::matchKeys(const QString& hostName, const QList<LANSharedGroup>& groups) {
    QSet<QString> keys;
    const QString hostKey = lanMatchKey(hostName.trimmed());
    if (!hostKey.isEmpty())
        keys.insert(hostKey);
    for (const LANSharedGroup& group : groups) {
        for (const LANSharedChannel& channel : group.channels) {
            if (!isDefaultSource(channel))
                continue;
            const QString key = lanMatchKey(channel.name.trimmed());
            if (!key.isEmpty())
                keys.insert(key);
        }
    }
    return keys;
}

// Compares trimmed lower-case names, not the match keys used elsewhere here.
bool LanChannels::isOwnHost(const LANSourceBrowser::HostSession& host,
                            const QString& localHostName) {
    const QString local = localHostName.trimmed().toLower();
    return !local.isEmpty() && host.hostName.trimmed().toLower() == local;
}

std::optional<bool> LanChannels::networkConnectionState(const Channel& channel, const Hosts& hosts,
                                                        const QString& localHostName) {
    if (!channel.audioDeviceUID)
        return std::nullopt;
    const QString& uid = *channel.audioDeviceUID;
    if (uid.startsWith(SourceLabel::kLANSourcePrefix)) {
        const QString key = lanMatchKey(restOfUID(uid, SourceLabel::kLANSourcePrefix));
        // False rather than nullopt: the prefix already shows that the channel is fed from the
        // LAN, even if no host can be found for it.
        if (key.isEmpty())
            return false;
        // The sources were worked out off the main thread: this runs for every row at
        // every publication.
        for (const LANSourceBrowser::HostSession& host : hosts) {
            // A connected host that shares no channels is passed over here even if its name
            // matches; the network branch below has no such condition.
            if (!host.isConnected || isOwnHost(host, localHostName) ||
                host.sources.channels.isEmpty())
                continue;
            // The host name is compared as well as the prepared keys, so either can make the
            // match.
            if (host.sources.keys.contains(key) || lanMatchKey(host.hostName.trimmed()) == key)
                return true;
        }
        return false;
    }
    if (uid.startsWith(SourceLabel::kLANNetworkPrefix)) {
        const QString key = lanMatchKey(restOfUID(uid, SourceLabel::kLANNetworkPrefix));
        if (key.isEmpty())
            return false;
        for (const LANSourceBrowser::HostSession& host : hosts) {
            if (isOwnHost(host, localHostName))
                continue;
            if (host.isConnected && lanMatchKey(host.hostName.trimmed()) == key)
                return true;
        }
        return false;
    }
    return std::nullopt;
}

int LanChannels::syncLANSourceChannels(const Hosts& hosts, ChannelManager& channels,
                                       const QString& localHostName) {
    QList<Channel> sourceChannels;
    // Hosts publish with every snapshot: the store's list is read shared, not copied.
    const QList<Channel> all = channels.channels();
    for (const Channel& channel : all)
        if (SourceLabel::isLANSourceChannel(channel))
            sourceChannels.append(channel);
    if (sourceChannels.isEmpty())
        return 0;
    const QList<HostEntry> entries = hostEntries(hosts, localHostName);
    // With no usable host the channels keep their last name, key and colour, so hosts going away
    // reset nothing.
    if (entries.isEmpty())
        return 0;

    int stored = 0;
    // Walks copies, so updateChannel() can change the store's list without disturbing the loop.
    for (Channel channel : sourceChannels) {
        // The dereference relies on isLANSourceChannel() having let through only channels with a
        // UID.
        const QString channelKey =
            lanMatchKey(restOfUID(*channel.audioDeviceUID, SourceLabel::kLANSourcePrefix));
        const QString nameKey = lanMatchKey(channel.name);
        const HostEntry* host = hostFor(entries, channelKey, nameKey);
        if (!host)
            continue;
        // Gathers all differences into one update per channel, and keeps a repeated publication of
        // the same hosts from storing anything.
        bool changed = false;
        // Another writer may have spelt the same key differently ("lan-source:studio ipad");
        // only a different key is rewritten.
        if (channelKey != host->key) {
            channel.audioDeviceUID = SourceLabel::kLANSourcePrefix + host->key;
            changed = true;
        }
        if (channel.name != host->name) {
            channel.name = host->name;
            changed = true;
        }
        // A host without a colour leaves the channel's alone; otherwise one differing component is
        // enough to copy all three.
        if (host->color && (channel.customColorRed != host->color->r ||
                            channel.customColorGreen != host->color->g ||
                            channel.customColorBlue != host->color->b)) {
            channel.customColorRed = host->color->r;
            channel.customColorGreen = host->color->g;
            channel.customColorBlue = host->color->b;
            changed = true;
        }
        // A change the settings file has no room for is not stored (the console says so).
        if (changed && !channels.updateChannel(channel))
            ++stored;
    }
    // Counts only accepted updates, so a refused change is not included and is tried again at the
    // next sync if the difference remains.
    return stored;
}
