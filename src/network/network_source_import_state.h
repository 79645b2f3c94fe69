#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

#include "model/channel.h"
#include "model/channel_manager.h"
#include "network/lan_shared_snapshot.h"
#include "network/lan_source_browser.h"
#include "platform/setting_binding.h"

class SettingsStore;

// The network-source import sheet's state for one presentation: which hosts a
// LANSourceBrowser found, the default source channels each offers, the import of one as a
// local "lan-source:" channel, and the manual host entry.
//
// Only channels already fed from the LAN ("lan-source:" or "lan-network:") count as an
// imported host or are re-keyed by an import; a local device channel that happens to carry
// the host's name is never converted. Peer names are trimmed and cut to
// kMaxPeerNameLength; peer colours that are not finite count as no colour, others are
// clamped to 0…1.
//
// Texts follow the stored interface language ("Murmelot.interfaceLanguage") when read.
//
// Thread rules: main thread only, like the browser it reads.
class NetworkSourceImportState : public QObject {
    Q_OBJECT

public:
    // Marks a remote channel that can be imported (exact, case-sensitive substring).
    static inline const QString kDefaultSourceMarker = QStringLiteral("|channel|source-default");
    // The longest host or channel name an import takes from a peer.
    static constexpr int kMaxPeerNameLength = 64;

    // Everything given must outlive the state.
    NetworkSourceImportState(ChannelManager& channels, LANSourceBrowser& browser,
                             SettingsStore& store, QObject* parent = nullptr);

    // The sheet appeared: the browser browses from now on (the sheet never stops it).
    void appear();

    bool isEnglish() const;

    // Hosts to list: loopback keys ("127.0.0.1", "localhost") left out, the rest sorted
    // by display name (localized, case-insensitive, stable).
    QList<LANSourceBrowser::HostSession> visibleHosts() const;
    // The default source channels of the host with `scopeKey`, group by group (a channel
    // two groups carry is listed twice); empty once the host is gone.
    QList<LANSharedChannel> addableChannels(const QString& scopeKey) const;
    // The name an import of `channel` from `scopeKey` gives the local channel.
    QString localChannelName(const LANSharedChannel& channel, const QString& scopeKey) const;
    // One look-up in the names of the local LAN channels (made once per change of the
    // channels).
    bool isRemoteChannelAdded(const LANSharedChannel& channel, const QString& scopeKey) const;
    // Imports `channel`: re-keys the matching LAN channel, or appends a new one. Returns
    // the id of the channel that now carries the source; nullopt when the channel list is
    // full, which refusalText() then says until the next import or clearRefusal().
    std::optional<QUuid> addRemoteChannel(const LANSharedChannel& channel, const QString& scopeKey);
    // Why the last import was refused, in the interface language; empty when it was not.
    QString refusalText() const;
    void clearRefusal();

    QString hostDisplayName(const LANSourceBrowser::HostSession& host) const;
    QString hostSummaryText(const LANSourceBrowser::HostSession& host) const;

    QString manualHost() const { return m_manualHost; }
    void setManualHost(const QString& host);
    QString manualPort() const { return m_manualPort; }
    void setManualPort(const QString& port);
    bool isManualInputValid() const;
    // Hands a valid entry to the browser; false (and nothing done) for an invalid one.
    bool addManualHost();

    // The port field's first text: the stored LAN sharing port when in 1…65535, else 38383.
    static quint16 presetPort(const SettingsStore& store);
    // "service:studio-mac|_mlgroups._tcp|local." → "studio-mac"; none for other keys.
    static std::optional<QString> serviceNameFromScopeKey(const QString& scopeKey);
    static QString hostDisplayName(const QString& scopeKey, const QString& hostName, bool english);
    static QString hostSummaryText(bool isConnected, const QList<LANSharedGroup>& groups,
                                   bool english);
    // The named colour nearest to a peer's colour; "blue" without one.
    static ChannelColor nearestChannelColor(const std::optional<LANSharedColor>& color);
    // A peer colour as it may be stored: none when a component is not finite, else clamped.
    static std::optional<LANSharedColor> usableColor(const std::optional<LANSharedColor>& color);
    // A port typed by hand: decimal digits after an optional "+", surrounding white space
    // allowed, 1…65535.
    static std::optional<quint16> parsePort(const QString& text);
    // A peer's name trimmed and cut to kMaxPeerNameLength (never inside a surrogate pair).
    static QString boundedPeerName(const QString& name);

signals:
    // The browser published its hosts.
    void hostsChanged();
    // The local channels changed: which remote channels count as added may differ.
    void localChannelsChanged();
    void manualInputChanged();
    // The stored interface language changed: every text is read again.
    void textsChanged();

private:
    std::optional<LANSourceBrowser::HostSession> session(const QString& scopeKey) const;

    ChannelManager& m_channels;
    LANSourceBrowser& m_browser;
    SettingsStore& m_store;
    SettingBinding<QString> m_language;
    QString m_manualHost;
    QString m_manualPort;
    std::optional<ChannelManager::Refusal> m_refusal;
    // The trimmed names of the local channels fed from the LAN, made at the first look-up
    // after the channels changed.
    mutable QSet<QString> m_lanFedNames;
    mutable bool m_lanFedNamesStale = true;
};
