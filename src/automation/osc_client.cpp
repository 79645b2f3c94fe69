#include "osc_client.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QUdpSocket>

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

// The address to send to: a numeric address as given, else the first IPv4 address of a
// blocking name lookup (the first address of any family when there is no IPv4 one).
// Runs on the OSC queue, never on the main thread.
QHostAddress resolve(const QString& host) {
    QHostAddress numeric;
    if (numeric.setAddress(host))
        return numeric;
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Console::line(QStringLiteral("❌ 无法解析主机名: ") + host);
        return {};
    }
    for (const QHostAddress& address : info.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    return info.addresses().first();
}

void sendPacket(const QString& address, const QString& givenHost, quint16 port) {
    const QString host = OSCClient::normalizeHost(givenHost);
    const QByteArray packet = OSCClient::encodeOSCMessage(address);
    Console::line(QStringLiteral("📤 发送OSC数据包，大小: %1 字节").arg(packet.size()));
    Console::line(QStringLiteral("📦 OSC数据: ") + hexBytes(packet));

    const QHostAddress destination = resolve(host);
    if (destination.isNull())
        return;

    QUdpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);  // OSC goes straight to its destination
    const qint64 sent = socket.writeDatagram(packet, destination, port);
    if (sent == packet.size()) {
        Console::line(
            QStringLiteral("✅ OSC消息已成功发送: %1 字节 -> %2:%3").arg(sent).arg(host).arg(port));
    } else {
        Console::line(QStringLiteral("❌ OSC发送错误: ") + socket.errorString());
    }
}

}  // namespace

OSCClient::OSCClient()
    : m_lifetime(std::make_shared<Lifetime>()),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.osc"))) {}

OSCClient::~OSCClient() {
    // Work queued before this point sees the flag and does nothing; the queue's own
    // destructor then waits for it to drain.
    m_lifetime->alive.store(false);
    m_queue.reset();
}

void OSCClient::sendMessage(const QString& address, const QString& host, qint64 port) {
    Console::line(QStringLiteral("🔄 准备发送OSC消息: %1 到 %2:%3").arg(address, host).arg(port));
    // A UDP port is 16 bits and 0 names no destination; stored rules can hold any number.
    if (port < 1 || port > 65535) {
        Console::line(
            QStringLiteral("⚠️ OSC端口无效（应为 1-65535），未发送: %1").arg(port));
        return;
    }
    std::weak_ptr<Lifetime> lifetime = m_lifetime;
    m_queue->async([lifetime, address, host, port] {
        const std::shared_ptr<Lifetime> strong = lifetime.lock();
        if (!strong || !strong->alive.load())
            return;
        sendPacket(address, host, static_cast<quint16>(port));
    });
}

QByteArray OSCClient::encodeOSCMessage(const QString& address) {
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
