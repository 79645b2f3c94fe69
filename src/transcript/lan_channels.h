#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "model/channel.h"
#include "network/lan_source_browser.h"

class ChannelManager;

// Channels fed from other hosts on the local network, against the hosts the sidebar's
// browser publishes: whether their host is reachable, and the upkeep that keeps every
// LAN-source channel keyed, named and coloured after its host. Pure functions of the
// records and the host list; keys compare through lanMatchKey() on both sides.
//
// `localHostName` is this computer's name (trimmed, any case); a host of that name is this
// computer's own share and never counts. Empty: no host is skipped as the own one.
//
// Thread rules: main thread (the store is changed there).
class LanChannels {
public:
    using Hosts = QList<LANSourceBrowser::HostSession>;

    // A shared channel that is a host's default source.
    static bool isDefaultSource(const LANSharedChannel& channel);
    // The non-empty keys of the host name and of every default-source channel's name.
    static QSet<QString> matchKeys(const QString& hostName, const QList<LANSharedGroup>& groups);
    static bool isOwnHost(const LANSourceBrowser::HostSession& host, const QString& localHostName);

    // nullopt for a channel that is not fed from the LAN; else whether a host it belongs to
    // is connected. A LAN-source channel belongs to a host that shares a default source and
    // whose match keys hold its key; a network channel to a host whose name has its key.
    static std::optional<bool> networkConnectionState(const Channel& channel, const Hosts& hosts,
                                                      const QString& localHostName);

    // Renames, re-keys and recolours every LAN-source channel after the host it matches:
    // an exact key match (UID key or name key) first; otherwise, for a name key of three or
    // more characters, the one host whose key contains it or is contained in it (two such
    // hosts leave the channel alone). Stores only channels that change; returns how many.
    static int syncLANSourceChannels(const Hosts& hosts, ChannelManager& channels,
                                     const QString& localHostName);

    static constexpr int kMinContainmentKeyLength = 3;
};
