#include "platform/rtmidi_backend.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <QRegularExpression>
#include <iostream>
#include <mutex>
#include <vector>

namespace {

RtMidi::Api toRtApi(RtMidiBackend::Api api) {
    return api == RtMidiBackend::Api::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// Failure codes handed to callers: negative, one per RtMidi error type.
int statusFor(RtMidiError::Type type) {
    return -(static_cast<int>(type) + 1);
}

// RtMidi reports errors through this callback once one is installed (instead of throwing
// or printing). Only real errors count; warnings such as "no ports" are not failures.
void recordError(RtMidiError::Type type, const std::string&, void* userData) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING)
        return;
    static_cast<std::atomic<int>*>(userData)->store(statusFor(type));
}

// RtMidi's JACK objects only warn when no server answers and then crash on first use, so
// a JACK object counts as made only when a port listing raises no warning at all.
void recordAnything(RtMidiError::Type, const std::string&, void* userData) {
    static_cast<std::atomic<bool>*>(userData)->store(true);
}
bool connected(RtMidi& object, std::atomic<int>* lastError) {
    std::atomic<bool> complained{false};
    object.setErrorCallback(recordAnything, &complained);
    object.getPortCount();
    object.setErrorCallback(recordError, lastError);
    return !complained;
}

// The ALSA library prints its own errors to standard error ("ALSA lib seq_hw.c:…"), for
// instance on every start of a machine without a sequencer device. The failure reaches the
// caller as a status code and the controller prints its one line, so the library stays
// silent.
void ignoreAlsaLibraryError(const char*, int, const char*, int, const char*, ...) {}

// RtMidi prints an error to std::cerr before it throws it, and a new object can have no error
// callback yet. The thrown error becomes the caller's status code, so a construction runs with
// std::cerr discarding (only this library writes there; Qt and the console use other streams).
template <typename Object>
std::unique_ptr<Object> makeQuietly(RtMidi::Api api, const std::string& clientName) {
    struct Discard {
        std::streambuf* saved = std::cerr.rdbuf(nullptr);
        ~Discard() {
            std::cerr.rdbuf(saved);
            std::cerr.clear();
        }
    } discard;
    return std::make_unique<Object>(api, clientName);
}

qint32 fnv1a32(const QString& text) {
    quint32 hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u;
    }
    return static_cast<qint32>(hash);
}

}  // namespace

struct RtMidiBackend::Connection {
    std::unique_ptr<RtMidiIn> input;
    const void* context = nullptr;
    const RtMidiBackend* backend = nullptr;

    // Called on RtMidi's receive thread with one complete message.
    static void receive(double, std::vector<unsigned char>* message, void* userData) {
        const auto* self = static_cast<const Connection*>(userData);
        if (!message || message->empty())
            return;
        const MIDIPacket packet{0, std::span<const quint8>(message->data(), message->size())};
        self->backend->m_handler(std::span<const MIDIPacket>(&packet, 1), self->context);
    }
};

RtMidiBackend::RtMidiBackend(Api api) : m_api(api) {
    static std::once_flag silenced;
    std::call_once(silenced, [] { snd_lib_error_set_handler(ignoreAlsaLibraryError); });
}

RtMidiBackend::~RtMidiBackend() {
    disposeInputPort();
    disposeOutputPort();
    disposeClient();
}

QString RtMidiBackend::stableName(const QString& portName) {
    static const QRegularExpression kAddress(QStringLiteral(" \\d+:\\d+$"));
    QString name = portName;
    name.remove(kAddress);
    return name;
}

bool RtMidiBackend::isOwnPort(const QString& portName, const QString& clientName) {
    if (clientName.isEmpty())
        return false;
    const QString client = portName.section(QLatin1Char(':'), 0, 0);
    if (client == clientName)
        return true;
    static const QRegularExpression kJackSuffix(QStringLiteral("^-\\d+$"));
    return client.startsWith(clientName) &&
           kJackSuffix.match(client.mid(clientName.size())).hasMatch();
}

int RtMidiBackend::createClient(const QString& name) {
    std::unique_lock lock(m_mutex);
    m_clientName = name;
    try {
        auto lister = makeQuietly<RtMidiIn>(toRtApi(m_api), name.toStdString());
        if (!connected(*lister, &m_lastError))
            return statusFor(RtMidiError::DRIVER_ERROR);
        m_sourceLister = std::move(lister);
    } catch (const RtMidiError& error) {
        return statusFor(error.getType());
    }
    return 0;
}

int RtMidiBackend::createOutputPort(const QString& name) {
    std::unique_lock lock(m_mutex);
    if (!m_sourceLister)
        return statusFor(RtMidiError::INVALID_USE);
    m_outputPortName = name;
    try {
        auto output = makeQuietly<RtMidiOut>(toRtApi(m_api), m_clientName.toStdString());
        if (!connected(*output, &m_lastError))
            return statusFor(RtMidiError::DRIVER_ERROR);
        m_output = std::move(output);
    } catch (const RtMidiError& error) {
        return statusFor(error.getType());
    }
    return 0;
}

int RtMidiBackend::createInputPort(const QString& name, ReceiveHandler handler) {
    std::unique_lock lock(m_mutex);
    if (!m_sourceLister)
        return statusFor(RtMidiError::INVALID_USE);
    m_inputPortName = name;
    m_handler = std::move(handler);
    m_hasInputPort = true;
    return 0;
}

quint32 RtMidiBackend::openVirtualOutput(const QString& name) {
    std::unique_lock lock(m_mutex);
    if (!m_output)
        return 0;
    m_lastError = 0;
    try {
        if (m_output->isPortOpen())
            m_output->closePort();
        m_output->openVirtualPort(name.toStdString());
    } catch (const RtMidiError&) {
        return 0;
    }
    if (m_lastError != 0)
        return 0;
    m_boundDestination = 0;
    // A reference no listing can produce: the virtual port is ours and never listed.
    m_virtualOutput = refFor(QStringLiteral("\n") + name);
    return m_virtualOutput;
}

quint32 RtMidiBackend::refFor(const QString& key) const {
    auto it = m_refs.constFind(key);
    if (it != m_refs.constEnd())
        return *it;
    const quint32 ref = m_nextRef++;
    m_refs.insert(key, ref);
    return ref;
}

QList<MIDIEndpoint> RtMidiBackend::listPorts(bool inputs) const {
    QList<MIDIEndpoint> endpoints;
    RtMidi* lister =
        inputs ? static_cast<RtMidi*>(m_sourceLister.get()) : static_cast<RtMidi*>(m_output.get());
    if (!lister)
        return endpoints;
    const unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        const QString portName = QString::fromStdString(lister->getPortName(i));
        if (portName.isEmpty() || isOwnPort(portName, m_clientName))
            continue;
        const QString key = stableName(portName);
        MIDIEndpoint endpoint;
        endpoint.ref = refFor(key);
        endpoint.uniqueId = fnv1a32(key);
        endpoint.displayName = key;
        endpoint.name = key.section(QLatin1Char(':'), 1);
        endpoints.append(endpoint);
    }
    return endpoints;
}

int RtMidiBackend::findPortIndex(bool inputs, const QString& key) const {
    RtMidi* lister =
        inputs ? static_cast<RtMidi*>(m_sourceLister.get()) : static_cast<RtMidi*>(m_output.get());
    if (!lister)
        return -1;
    const unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (stableName(QString::fromStdString(lister->getPortName(i))) == key)
            return static_cast<int>(i);
    }
    return -1;
}

QList<MIDIEndpoint> RtMidiBackend::sources() const {
    std::unique_lock lock(m_mutex);
    return listPorts(true);
}

QList<MIDIEndpoint> RtMidiBackend::destinations() const {
    std::unique_lock lock(m_mutex);
    return listPorts(false);
}

int RtMidiBackend::connectSource(quint32 sourceRef, const void* context) {
    std::unique_lock lock(m_mutex);
    if (!m_hasInputPort || sourceRef == 0)
        return statusFor(RtMidiError::INVALID_USE);
    const QString key = m_refs.key(sourceRef);
    const int index = findPortIndex(true, key);
    if (key.isEmpty() || index < 0)
        return statusFor(RtMidiError::INVALID_DEVICE);
    auto connection = std::make_unique<Connection>();
    connection->context = context;
    connection->backend = this;
    try {
        connection->input = makeQuietly<RtMidiIn>(toRtApi(m_api), m_clientName.toStdString());
        if (!connected(*connection->input, &m_lastError))
            return statusFor(RtMidiError::DRIVER_ERROR);
        m_lastError = 0;
        connection->input->setCallback(&Connection::receive, connection.get());
        connection->input->openPort(static_cast<unsigned>(index), m_inputPortName.toStdString());
    } catch (const RtMidiError& error) {
        return statusFor(error.getType());
    }
    if (m_lastError != 0)
        return m_lastError;
    m_connections[sourceRef] = std::move(connection);  // replaces (and closes) an older one
    return 0;
}

void RtMidiBackend::disconnectSource(quint32 sourceRef) {
    std::unique_ptr<Connection> connection;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_connections.find(sourceRef);
        if (it == m_connections.end())
            return;
        connection = std::move(it->second);
        m_connections.erase(it);
    }
    // Closing joins RtMidi's receive thread, so no delivery outlives this call.
    connection.reset();
}

int RtMidiBackend::send(quint32 destinationRef, std::span<const quint8> bytes) {
    std::unique_lock lock(m_mutex);
    if (!m_output || destinationRef == 0)
        return statusFor(RtMidiError::INVALID_USE);
    m_lastError = 0;
    try {
        if (destinationRef != m_virtualOutput && destinationRef != m_boundDestination) {
            const QString key = m_refs.key(destinationRef);
            const int index = key.isEmpty() ? -1 : findPortIndex(false, key);
            if (index < 0)
                return statusFor(RtMidiError::INVALID_DEVICE);
            if (m_output->isPortOpen())
                m_output->closePort();
            m_virtualOutput = 0;
            m_output->openPort(static_cast<unsigned>(index), m_outputPortName.toStdString());
            if (m_lastError != 0)
                return m_lastError;
            m_boundDestination = destinationRef;
        }
        m_output->sendMessage(bytes.data(), bytes.size());
    } catch (const RtMidiError& error) {
        return statusFor(error.getType());
    }
    return m_lastError;
}

void RtMidiBackend::disposeInputPort() {
    std::map<quint32, std::unique_ptr<Connection>> connections;
    {
        std::unique_lock lock(m_mutex);
        connections.swap(m_connections);
        m_hasInputPort = false;
    }
    connections.clear();  // joins every receive thread
}

void RtMidiBackend::disposeOutputPort() {
    std::unique_lock lock(m_mutex);
    m_output.reset();
    m_boundDestination = 0;
    m_virtualOutput = 0;
}

void RtMidiBackend::disposeClient() {
    std::unique_lock lock(m_mutex);
    m_sourceLister.reset();
}
