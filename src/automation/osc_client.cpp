#include "automation/osc_client.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <iterator>

#include "platform/console.h"
#include "platform/serial_queue.h"

namespace {

QString hexBytes(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(' ');
        out += QStringLiteral("%1").arg(static_cast<uchar>(bytes[i]), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// How long a looked-up address is used before the name is looked up again: long enough
// for a burst of cues, short enough to follow a host that moves.
constexpr std::chrono::seconds kResolvedFor{10};
// Names remembered at once; a rule set names a handful of hosts.
constexpr qsizetype kMaxResolvedHosts = 64;
// Cues held for one host while its lookup is under way; beyond this they are dropped.
constexpr qsizetype kMaxWaitingPerHost = 64;

// The first IPv4 address, else the first address of any family, else null.
QHostAddress preferredAddress(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

void sendDatagram(const QByteArray& packet, const QHostAddress& destination, const QString& host,
                  quint16 port) {
    QUdpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);  // OSC goes straight to its destination
    const qint64 sent = socket.writeDatagram(packet, destination, port);
    if (sent == packet.size()) {
        Console::line(QStringLiteral("✅ OSC消息已成功发送: %1 字节 -> %2:%3")
                          .arg(sent)
                          .arg(Console::outsideText(host))
                          .arg(port));
    } else {
        Console::line(QStringLiteral("❌ OSC发送错误: ") + socket.errorString());
    }
}

struct WaitingPacket {
    QByteArray packet;
    quint16 port = 0;
};

struct ResolvedHost {
    QHostAddress address;
    QDeadlineTimer fresh;
};

}  // namespace

struct OSCClient::State : std::enable_shared_from_this<OSCClient::State> {
    std::atomic<bool> alive{true};
    Resolver resolver;
    std::weak_ptr<SerialQueue> queue;

    // Queue thread only.
    QHash<QString, ResolvedHost> resolved;
    // A host is a key here while its lookup is under way; its cues wait in order.
    QHash<QString, QList<WaitingPacket>> waiting;

    void send(const QString& address, const QString& givenHost, quint16 port);
    void lookedUp(const QString& host, const QList<QHostAddress>& addresses);
    void remember(const QString& host, const QHostAddress& address);
};

void OSCClient::State::send(const QString& address, const QString& givenHost, quint16 port) {
    const QString host = OSCClient::normalizeHost(givenHost);
    const QByteArray packet = OSCClient::encodeOSCMessage(address);
    if (packet.isEmpty())
        return;
    Console::line(QStringLiteral("📤 发送OSC数据包，大小: %1 字节").arg(packet.size()));
    Console::line(QStringLiteral("📦 OSC数据: ") + hexBytes(packet));

    QHostAddress numeric;
    if (numeric.setAddress(host)) {
        sendDatagram(packet, numeric, host, port);
        return;
    }
    // Behind a lookup under way, so cues to one host keep their order.
    const auto pending = waiting.find(host);
    if (pending != waiting.end()) {
        if (pending->size() >= kMaxWaitingPerHost) {
            Console::line(QStringLiteral("❌ OSC主机名解析中，等待发送的数据包过多，已丢弃: ") +
                          Console::outsideText(host));
            return;
        }
        pending->append({packet, port});
        return;
    }
    const auto known = resolved.constFind(host);
    if (known != resolved.cend() && !known->fresh.hasExpired()) {
        sendDatagram(packet, known->address, host, port);
        return;
    }
    waiting.insert(host, {{packet, port}});

    // The answer may come on any thread, even after the client is gone: it goes back
    // through the queue, and only while both the queue and this state still exist.
    resolver(host,
             [queue = queue, self = weak_from_this(), host](const QList<QHostAddress>& addresses) {
                 if (const std::shared_ptr<SerialQueue> strongQueue = queue.lock()) {
                     strongQueue->async([self, host, addresses] {
                         const std::shared_ptr<State> state = self.lock();
                         if (state && state->alive.load())
                             state->lookedUp(host, addresses);
                     });
                 }
             });
}

void OSCClient::State::lookedUp(const QString& host, const QList<QHostAddress>& addresses) {
    const QList<WaitingPacket> packets = waiting.take(host);
    const QHostAddress destination = preferredAddress(addresses);
    if (destination.isNull()) {
        for (qsizetype i = 0; i < packets.size(); ++i)
            Console::line(QStringLiteral("❌ 无法解析主机名: ") + Console::outsideText(host));
        return;
    }
    remember(host, destination);
    for (const WaitingPacket& waitingPacket : packets)
        sendDatagram(waitingPacket.packet, destination, host, waitingPacket.port);
}

void OSCClient::State::remember(const QString& host, const QHostAddress& address) {
    if (resolved.size() >= kMaxResolvedHosts && !resolved.contains(host)) {
        for (auto entry = resolved.begin(); entry != resolved.end();)
            entry = entry->fresh.hasExpired() ? resolved.erase(entry) : std::next(entry);
        if (resolved.size() >= kMaxResolvedHosts)
            resolved.clear();
    }
    resolved.insert(host, {address, QDeadlineTimer(kResolvedFor)});
}

OSCClient::OSCClient() : OSCClient(Resolver()) {}

OSCClient::OSCClient(Resolver resolver)
    : m_state(std::make_shared<State>()),
      m_queue(std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.osc"))) {
    if (!resolver) {
        // The system's lookup runs on Qt's lookup threads and answers on the queue's
        // thread; once the queue's context is gone the answer is dropped.
        resolver = [context = m_queue->context()](const QString& host,
                                                  std::function<void(QList<QHostAddress>)> done) {
            QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
                done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
            });
        };
    }
    m_state->resolver = std::move(resolver);
    m_state->queue = m_queue;
}

OSCClient::~OSCClient() {
    // Work queued before this point sees the flag and does nothing. The queue's own
    // destructor then waits for it to drain, unless a lookup answer is being handed to
    // the queue at this moment: then the last of those lets the queue go.
    m_state->alive.store(false);
    m_queue.reset();
}

void OSCClient::sendMessage(const QString& address, const QString& host, qint64 port) {
    Console::line(QStringLiteral("🔄 准备发送OSC消息: %1 到 %2:%3")
                      .arg(Console::outsideText(address), Console::outsideText(host))
                      .arg(port));
    // A UDP port is 16 bits and 0 names no destination; stored rules can hold any number.
    if (port < 1 || port > 65535) {
        Console::line(
            QStringLiteral("⚠️ OSC端口无效（应为 1-65535），未发送: %1").arg(port));
        return;
    }
    // A NUL would end the address early and the bytes after it would be read as a
    // type-tag string and arguments of the receiver's choosing.
    if (address.contains(QChar(u'\0'))) {
        Console::line(QStringLiteral("⚠️ OSC地址包含空字符（U+0000），未发送"));
        return;
    }
    std::weak_ptr<State> state = m_state;
    m_queue->async([state, address, host, port] {
        const std::shared_ptr<State> strong = state.lock();
        if (!strong || !strong->alive.load())
            return;
        strong->send(address, host, static_cast<quint16>(port));
    });
}

QByteArray OSCClient::encodeOSCMessage(const QString& address) {
    if (address.contains(QChar(u'\0')))
        return {};
    const QString path =
        address.startsWith(QLatin1Char('/')) ? address : QLatin1Char('/') + address;
    QByteArray packet = path.toUtf8();
    packet.append('\0');
    while (packet.size() % 4 != 0)
        packet.append('\0');
    packet.append(",\0\0\0", 4);
    return packet;
}

QString OSCClient::normalizeHost(const QString& host) {
    const QString lower = host.toLower();
    if (lower == QLatin1String("localhost") || lower == QLatin1String("127.0.0.1"))
        return QStringLiteral("127.0.0.1");
    return host;
}
