#include "platform/computer_name_source.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <climits>

namespace {

// How long the host name service may take to answer before the next source is tried.
constexpr int kHostnameServiceTimeoutMs = 1000;

// One string property of the host name service; nullopt when the bus or the service cannot
// be reached or the answer is not a string.
std::optional<QString> hostnameProperty(const QString& property) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << property;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHostnameServiceTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

class SystemComputerNameSource : public ComputerNameSource {
public:
    std::optional<QString> computerName() const override {
        if (std::optional<QString> pretty = hostnameProperty(QStringLiteral("PrettyHostname"));
            pretty && !pretty->trimmed().isEmpty())
            return pretty;
        if (std::optional<QString> name = hostnameProperty(QStringLiteral("StaticHostname")))
            return name;
        // No host name service (a container, a system without systemd): the static host
        // name as the system keeps it. A short file; more is not a host name.
        QFile file(QStringLiteral("/etc/hostname"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.read(1024));
    }

    QString processHostName() const override {
        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof(name) - 1) != 0)
            return QString();
        return QString::fromUtf8(name);
    }
};

}  // namespace

const ComputerNameSource& ComputerNameSource::system() {
    static const SystemComputerNameSource source;
    return source;
}
