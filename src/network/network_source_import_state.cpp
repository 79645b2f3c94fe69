/*
 * Turns what the LAN browser found into importable entries and writes the chosen ones into the
 * local channel list. Host sessions are read from the browser for each query, so a host that has
 * gone simply yields nothing. The name from localChannelName() decides both whether a channel
 * counts as added and which key an import stores, so the two answers hang together. Changes of the
 * browser, the language and the channel list are passed on as signals for the list models and the
 * sheet.
 */
#include "network/network_source_import_state.h"

#include <QCollator>
#include <algorithm>
#include <cmath>

#include "model/channel_manager.h"
#include "model/lan_source_key.h"
#include "network/advertised_service_profile.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"

namespace {

const QString kLANNetworkPrefix = QStringLiteral("lan-network:");

bool isFedFromLAN(const Channel& channel) {
    const QString uid = channel.audioDeviceUID.value_or(QString());
    return isLANSourceUID(uid) || uid.startsWith(kLANNetworkPrefix);
}

QString pick(bool english, const char* en, const char* zh) {
    return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
}

}  // namespace

NetworkSourceImportState::NetworkSourceImportState(ChannelManager& channels,
                                                   LANSourceBrowser& browser, SettingsStore& store,
                                                   QObject* parent)
    : QObject(parent),
      m_channels(channels),
      m_browser(browser),
      m_store(store),
      m_language(store, InterfaceText::kLanguage),
      m_manualPort(QString::number(presetPort(store))) {
    connect(&m_browser, &LANSourceBrowser::hostSessionsChanged, this,
            &NetworkSourceImportState::hostsChanged);
    // The binding serves here for its change signal; the texts themselves read the language from
    // the store through isEnglish().
    connect(&m_language, &SettingBindingBase::changed, this,
            &NetworkSourceImportState::textsChanged);
    connect(&m_channels, &ChannelManager::channelsChanged, this, [this] {
        // Marked before the signal goes out, so that a slot calling isRemoteChannelAdded() while
        // it is being told rebuilds the set instead of reading old names.
        m_lanFedNamesStale = true;
        emit localChannelsChanged();
    });
}

void NetworkSourceImportState::appear() {
    m_browser.startBrowsing();
}

bool NetworkSourceImportState::isEnglish() const {
    return InterfaceText::isEnglish(m_store);
}

QList<LANSourceBrowser::HostSession> NetworkSourceImportState::visibleHosts() const {
    QList<LANSourceBrowser::HostSession> hosts;
    for (const LANSourceBrowser::HostSession& host : m_browser.hostSessions()) {
        const QString key = host.scopeKey.toLower();
        // A substring test on the lowercased key, so a loopback address is caught wherever it
        // stands in the key, whatever prefix or port surrounds it.
        if (key.contains(QLatin1String("127.0.0.1")) || key.contains(QLatin1String("localhost")))
            continue;
        hosts.append(host);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Read once for the whole sort; the one-argument hostDisplayName() would ask the settings
    // store again at each comparison.
    const bool english = isEnglish();
    // Hosts that compare equal, such as two that both show as "Remote Host", keep the browser's
    // order.
    std::stable_sort(hosts.begin(), hosts.end(), [&](const auto& a, const auto& b) {
        return collator.compare(hostDisplayName(a.scopeKey, a.hostName, english),
                                hostDisplayName(b.scopeKey, b.hostName, english)) < 0;
    });
    return hosts;
}

std::optional<LANSourceBrowser::HostSession> NetworkSourceImportState::session(
    const QString& scopeKey) const {
    for (const LANSourceBrowser::HostSession& host : m_browser.hostSessions()) {
        if (host.scopeKey == scopeKey)
            return host;
    }
    return std::nullopt;
}

QList<LANSharedChannel> NetworkSourceImportState::addableChannels(const QString& scopeKey) const {
    const auto host = session(scopeKey);
    return host ? host->sources.channels : QList<LANSharedChannel>();
}

QString NetworkSourceImportState::localChannelName(const LANSharedChannel& channel,
                                                   const QString& scopeKey) const {
    // The host's name goes before the channel's, so the channels of a named host share one local
    // name: once one channel of "Studio" is imported, the others count as added too. A missing or
    // nameless host leaves the channel's own name, and after that a text in the interface
    // language.
    if (const auto host = session(scopeKey)) {
        const QString name = boundedPeerName(host->hostName);
        if (!name.isEmpty())
            return name;
    }
    const QString name = boundedPeerName(channel.name);
    if (!name.isEmpty())
        return name;
    return pick(isEnglish(), "Remote Source", "远程源");
}

bool NetworkSourceImportState::isRemoteChannelAdded(const LANSharedChannel& channel,
                                                    const QString& scopeKey) const {
    if (m_lanFedNamesStale) {
        m_lanFedNames.clear();
        for (const Channel& c : m_channels.channels()) {
            if (isFedFromLAN(c))
                m_lanFedNames.insert(c.name.trimmed());
        }
        m_lanFedNamesStale = false;
    }
    // This look-up respects case, unlike the match in addRemoteChannel(). With a local LAN channel
    // "studio" and a host "Studio" the answer is false, and an import then renames the existing
    // channel instead of appending another.
    return m_lanFedNames.contains(localChannelName(channel, scopeKey));
}

std::optional<QUuid> NetworkSourceImportState::addRemoteChannel(const LANSharedChannel& remote,
                                                                const QString& scopeKey) {
    // Cleared up front so that refusalText() speaks of this import alone, even when it succeeds
    // without writing.
    m_refusal.reset();
    const QString name = localChannelName(remote, scopeKey);
    const QString uid = lanSourceKey(name);
    const QString key = normalizedLANKey(uid);
    const QString bareKey = name.trimmed().toLower();

    // Each channel is copied, so edits reach the manager only through updateChannel(). Once a
    // channel matches, every path returns, so the loop never continues over a list that the update
    // may have changed.
    for (Channel channel : m_channels.channels()) {
        if (!isFedFromLAN(channel))
            continue;
        const QString channelUID = channel.audioDeviceUID.value_or(QString());
        // The key test applies to LAN source UIDs; another LAN-fed channel can match by its name
        // alone, compared without case or outer spaces, and then receives the new UID.
        const bool sameKey = isLANSourceUID(channelUID) && normalizedLANKey(channelUID) == key;
        if (!sameKey && channel.name.trimmed().toLower() != bareKey)
            continue;
        // Importing what is already stored under the same UID and name returns its id without an
        // update.
        if (channel.audioDeviceUID != uid || channel.name != name) {
            channel.audioDeviceUID = uid;
            channel.name = name;
            m_refusal = m_channels.updateChannel(channel);
            if (m_refusal)
                return std::nullopt;
        }
        return channel.id;
    }

    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.audioDeviceUID = uid;
    // The cleaned colour feeds both the named colour and the exact components. Without a usable
    // one the channel becomes blue and its custom components are left unset here.
    const std::optional<LANSharedColor> color = usableColor(remote.color);
    channel.color = nearestChannelColor(color);
    if (color) {
        channel.customColorRed = color->r;
        channel.customColorGreen = color->g;
        channel.customColorBlue = color->b;
    }
    channel.wendrelEnabled = false;
    m_refusal = m_channels.addChannel(channel);
    if (m_refusal)
        return std::nullopt;
    return channel.id;
}

QString NetworkSourceImportState::refusalText() const {
    return m_refusal ? ChannelManager::refusalAlert(*m_refusal, isEnglish()).message : QString();
}

void NetworkSourceImportState::clearRefusal() {
    m_refusal.reset();
}

QString NetworkSourceImportState::hostDisplayName(const LANSourceBrowser::HostSession& host) const {
    return hostDisplayName(host.scopeKey, host.hostName, isEnglish());
}

QString NetworkSourceImportState::hostSummaryText(const LANSourceBrowser::HostSession& host) const {
    return hostSummaryText(host.isConnected, host.groups, isEnglish());
}

void NetworkSourceImportState::setManualHost(const QString& host) {
    // Setting the text it already has emits nothing, so a field that writes back what it was just
    // shown does not start a signal loop.
    if (host == m_manualHost)
        return;
    m_manualHost = host;
    emit manualInputChanged();
}

void NetworkSourceImportState::setManualPort(const QString& port) {
    if (port == m_manualPort)
        return;
    m_manualPort = port;
    emit manualInputChanged();
}

bool NetworkSourceImportState::isManualInputValid() const {
    return !m_manualHost.trimmed().isEmpty() && parsePort(m_manualPort).has_value();
}

bool NetworkSourceImportState::addManualHost() {
    const auto port = parsePort(m_manualPort);
    const QString host = m_manualHost.trimmed();
    if (host.isEmpty() || !port)
        return false;
    m_browser.addManualEndpoint(host, *port);
    return true;
}

quint16 NetworkSourceImportState::presetPort(const SettingsStore& store) {
    const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
    const qint64 port = store.integerValue(profile.portKey).value_or(0);
    // The range is checked on the 64-bit value before narrowing: 70000 would otherwise wrap to
    // 4464. A port that is not stored reads as 0 and so takes the default.
    return port >= 1 && port <= 65535 ? quint16(port) : profile.defaultPort;
}

std::optional<QString> NetworkSourceImportState::serviceNameFromScopeKey(const QString& scopeKey) {
    const QLatin1String prefix("service:");
    // Case is ignored for the prefix only; the name is cut from the original key and keeps its
    // capitals, so "SERVICE:Studio-Mac|local." gives "Studio-Mac".
    if (!scopeKey.toLower().startsWith(prefix))
        return std::nullopt;
    const QStringList pieces = scopeKey.mid(prefix.size()).split(u'|', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString name = pieces.first().trimmed();
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

QString NetworkSourceImportState::hostDisplayName(const QString& scopeKey, const QString& hostName,
                                                  bool english) {
    const QString name = boundedPeerName(hostName);
    if (!name.isEmpty())
        return name;
    if (const auto service = serviceNameFromScopeKey(scopeKey))
        return boundedPeerName(*service);
    return pick(english, "Remote Host", "远程主机");
}

QString NetworkSourceImportState::hostSummaryText(bool isConnected,
                                                  const QList<LANSharedGroup>& groups,
                                                  bool english) {
    // Counts entries per group, so a channel carried by two groups counts twice. Connected, with
    // groups of 3 and 2 channels, this reads "Connected · 2 Groups · 5 Channels".
    qsizetype channels = 0;
    for (const LANSharedGroup& group : groups)
        channels += group.channels.size();
    const QString separator = QStringLiteral(" · ");
    return (isConnected ? pick(english, "Connected", "已连接")
                        : pick(english, "Disconnected", "未连接")) +
           separator + QString::number(groups.size()) + pick(english, " Groups", " 个组") +
           separator + QString::number(channels) + pick(english, " Channels", " 个频道");
}

ChannelColor NetworkSourceImportState::nearestChannelColor(
    const std::optional<LANSharedColor>& color) {
    if (!color)
        return ChannelColor::blue;
    // Fixed thresholds are tried in order and the first that holds wins, so the order of the tests
    // matters. Red 1, green 0.5, blue 0.7 is pink, but with blue at 0.8 the purple test above it
    // already takes the colour.
    const double r = color->r, g = color->g, b = color->b;
    if (r > 0.8 && g > 0.7 && b < 0.45)
        return ChannelColor::yellow;
    if (r > 0.75 && b > 0.75)
        return ChannelColor::purple;
    if (r > 0.85 && g > 0.45 && b > 0.65)
        return ChannelColor::pink;
    if (g > 0.75 && b > 0.75)
        return ChannelColor::teal;
    // Whatever passes no threshold goes by its largest component, and a tie favours red: mid grey
    // (0.5, 0.5, 0.5) ends up red.
    if (r >= g && r >= b)
        return ChannelColor::red;
    if (g >= b && r <= g)
        return ChannelColor::green;
    return ChannelColor::blue;
}

std::optional<LANSharedColor> NetworkSourceImportState::usableColor(
    const std::optional<LANSharedColor>& color) {
    // This has to come before the clamp, which hands NaN through unchanged. Infinite components
    // also discard the colour, while a finite 1.7 becomes 1.
    if (!color || !std::isfinite(color->r) || !std::isfinite(color->g) || !std::isfinite(color->b))
        return std::nullopt;
    return LANSharedColor{std::clamp(color->r, 0.0, 1.0), std::clamp(color->g, 0.0, 1.0),
                          std::clamp(color->b, 0.0, 1.0)};
}

std::optional<quint16> NetworkSourceImportState::parsePort(const QString& text) {
    QString digits = text.trimmed();
    // One plus sign is dropped, so " +8080 " gives 8080, while "++80" still fails the digit check
    // below.
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        // Accepts ASCII digits alone, which rules out signs, inner spaces and digits of other
        // scripts before the conversion.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const uint port = digits.toUInt(&ok);
    // The conversion reports failure for numbers too large for uint; the range test then refuses 0
    // and 65536. Leading zeros are harmless: "0080" is 80.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

QString NetworkSourceImportState::boundedPeerName(const QString& name) {
    QString bounded = name.trimmed();
    if (bounded.size() > kMaxPeerNameLength) {
        int cut = kMaxPeerNameLength;
        // Lengths count UTF-16 units. If the 64th unit is the first half of a surrogate pair, the
        // cut moves to 63 so that no lone half remains.
        if (bounded.at(cut - 1).isHighSurrogate())
            --cut;
        // Trimmed again because the cut can land just after a space inside the name.
        bounded = bounded.left(cut).trimmed();
    }
    return bounded;
}
