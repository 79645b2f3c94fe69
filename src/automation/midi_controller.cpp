/*
 * Turns calls into MIDI bytes for one destination, and received packets into events for a handler.
 * Set-up goes from client to output port, destination and input port, and a client or port that
 * fails ends it there, so input is not set up without an output port. A received packet passes
 * through handlePacketList() and parseMIDIMessage() on the receive thread, then through a queued
 * call to the owner's thread, where the handler runs. The send methods build their bytes and share
 * sendMessage().
 */
#include "automation/midi_controller.h"

#include <QMetaObject>
#include <algorithm>
#include <array>

#include "platform/console.h"
#include "platform/hand_off_task.h"

namespace {
// MIDI data bytes keep the top bit clear, since a set top bit marks a status byte. 200 becomes 127
// and -1 becomes 0.
quint8 clampData(int value) {
    return static_cast<quint8>(std::clamp(value, 0, 127));
}
// Callers count channels from 1, the wire from 0: kind 0x90 on channel 3 gives 0x92. The clamp
// keeps a large channel out of the kind's bits, so channel 17 gives 0x9F, not 0xA0.
quint8 statusByte(quint8 kind, int channel) {
    return static_cast<quint8>(kind + std::clamp(channel - 1, 0, 15));
}
}  // namespace

MIDIController::MIDIController(std::unique_ptr<MIDIBackend> backend)
    : m_backend(std::move(backend)), m_deliveryContext(std::make_unique<QObject>()) {
    // Called from the body, when m_deliveryContext already exists, because packets may arrive as
    // soon as a source is connected.
    setupMIDI();
}

MIDIController::~MIDIController() {
    // Input first, so no delivery runs while the rest is torn down.
    if (m_hasInputPort)
        m_backend->disposeInputPort();
    // Each flag records that its set-up stage succeeded, so only what was created is disposed,
    // with the client after its ports.
    if (m_hasOutputPort)
        m_backend->disposeOutputPort();
    if (m_hasClient)
        m_backend->disposeClient();
    // Freed after the input port is gone, because a delivery reads its source id through a pointer
    // to one of these blocks.
    m_sourceRefCons.clear();
    m_connectedSources.clear();
}

void MIDIController::setupMIDI() {
    const int clientStatus = m_backend->createClient(QString::fromLatin1(kClientName));
    if (clientStatus != 0) {
        Console::line(QStringLiteral("创建MIDI客户端失败: %1").arg(clientStatus));
        return;
    }
    m_hasClient = true;

    const int outputStatus = m_backend->createOutputPort(QString::fromLatin1(kOutputPortName));
    if (outputStatus != 0) {
        Console::line(QStringLiteral("创建MIDI输出端口失败: %1").arg(outputStatus));
        return;
    }
    m_hasOutputPort = true;

    const QList<MIDIEndpoint> destinations = m_backend->destinations();
    if (!destinations.isEmpty()) {
        // Chosen once: connectAllSources() refreshes the sources and leaves the destination as it
        // is.
        m_destination = destinations.first().ref;
    } else {
        Console::line(QStringLiteral("未找到MIDI设备，将使用虚拟端口"));
        // A result of 0 is dealt with at send time, when sendMessage() prints that no destination
        // is available.
        m_destination = m_backend->openVirtualOutput(QString::fromLatin1(kOutputPortName));
    }

    setupInputPort();
}

void MIDIController::setupInputPort() {
    const int status = m_backend->createInputPort(
        QString::fromLatin1(kInputPortName),
        [this](std::span<const MIDIPacket> packets, const void* context) {
            handlePacketList(packets, context);
        });
    if (status != 0) {
        Console::line(QStringLiteral("创建MIDI输入端口失败: %1").arg(status));
        return;
    }
    // Must be set before the next call, which returns at once without it.
    m_hasInputPort = true;
    connectAllSources();
}

void MIDIController::connectAllSources() {
    if (!m_hasInputPort)
        return;
    for (const quint32 ref : m_connectedSources)
        m_backend->disconnectSource(ref);
    m_connectedSources.clear();
    m_sourceRefCons.clear();  // safe: no source delivers with these blocks any more

    for (const MIDIEndpoint& source : m_backend->sources()) {
        if (source.ref == 0)
            continue;
        // A source listed twice is connected once; a ref whose earlier connection failed is not in
        // the list and is tried again.
        if (std::find(m_connectedSources.begin(), m_connectedSources.end(), source.ref) !=
            m_connectedSources.end())
            continue;
        // Allocated on its own so that its address stays the same when the vector grows; the
        // connection keeps that address as its context.
        auto block = std::make_unique<qint32>(source.uniqueId.value_or(0));
        const void* context = block.get();
        // Stored before connecting, so the block already has an owner when the first packet refers
        // to it.
        m_sourceRefCons.push_back(std::move(block));
        if (m_backend->connectSource(source.ref, context) == 0)
            m_connectedSources.push_back(source.ref);
    }
}

void MIDIController::setOnIncomingEvent(IncomingHandler handler) {
    m_onIncomingEvent = std::move(handler);
    // The receive thread tests this flag instead of the std::function, because reading that while
    // this thread assigns it would be a data race.
    m_hasHandler = static_cast<bool>(m_onIncomingEvent);
}

void MIDIController::handlePacketList(std::span<const MIDIPacket> packets, const void* context) {
    if (!m_hasHandler)
        return;  // nobody listens: the event is dropped
    const QString sourceText =
        context ? QString::number(*static_cast<const qint32*>(context)) : QStringLiteral("unknown");
    for (const MIDIPacket& packet : packets) {
        if (packet.data.empty())
            continue;
        std::optional<MIDIIncomingEvent> event = parseMIDIMessage(packet.data, sourceText);
        if (!event)
            continue;
        // Queued on the owner's thread in arrival order; dropped once the controller is gone.
        // The event is handed over through Qt's queue, whose locks ThreadSanitizer cannot
        // see: HandOffTask states that order.
        QMetaObject::invokeMethod(m_deliveryContext.get(),
                                  HandOffTask([this, event = std::move(*event)] {
                                      // The handler is looked up at delivery, so an event already
                                      // queued goes to whichever handler is set by then, or
                                      // nowhere if it has been cleared.
                                      if (m_onIncomingEvent)
                                          m_onIncomingEvent(event);
                                  }),
                                  Qt::QueuedConnection);
    }
}

std::optional<MIDIIncomingEvent> MIDIController::parseMIDIMessage(std::span<const quint8> bytes,
                                                                  const QString& sourceID) {
    // Two bytes are the shortest message accepted, a program change; the other kinds are checked
    // for a third byte further down.
    if (bytes.size() < 2)
        return std::nullopt;
    const quint8 status = bytes[0];
    MIDIIncomingEvent event;
    event.sourceID = sourceID;
    // The low four bits hold the channel from 0, so status 0x92 gives channel 3.
    event.channel = (status & 0x0F) + 1;
    event.note = bytes[1];
    switch (status & 0xF0) {
        case 0x80:
            event.eventType = AutomationMIDIEventType::noteOff;
            break;
        case 0x90:
            // A note-on with velocity 0 stays a noteOn event with velocity 0; it is not turned
            // into a noteOff.
            event.eventType = AutomationMIDIEventType::noteOn;
            break;
        case 0xB0:
            event.eventType = AutomationMIDIEventType::controlChange;
            break;
        case 0xC0:
            event.eventType = AutomationMIDIEventType::programChange;
            event.velocity = 0;
            // Leaves before the three-byte check, since a program change has one data byte: C1 05
            // gives channel 2, note 5, velocity 0.
            return event;
        default:
            return std::nullopt;
    }
    if (bytes.size() < 3)
        return std::nullopt;
    event.velocity = bytes[2];
    return event;
}

void MIDIController::sendMessage(std::span<const quint8> bytes, const QString& successLine,
                                 const QString& failurePrefix) {
    // Read once, so the value tested against 0 is the value sent to.
    const quint32 destination = m_destination;
    if (destination == 0) {
        Console::line(QStringLiteral("MIDI目标不可用"));
        return;
    }
    const int status = m_backend->send(destination, bytes);
    if (status != 0) {
        Console::line(failurePrefix + QString::number(status));
    } else if (!successLine.isEmpty()) {
        Console::line(successLine);
    }
}

void MIDIController::sendNoteOn(int channel, int note, int velocity) {
    const std::array<quint8, 3> bytes{statusByte(0x90, channel), clampData(note),
                                      clampData(velocity)};
    sendMessage(bytes,
                QStringLiteral("MIDI Note On已发送: 通道%1, 音符%2, 力度%3")
                    .arg(channel)
                    .arg(note)
                    .arg(velocity),
                QStringLiteral("发送MIDI Note On失败: "));
}

void MIDIController::sendNoteOff(int channel, int note) {
    const std::array<quint8, 3> bytes{statusByte(0x80, channel), clampData(note), 0x00};
    // The empty success line keeps a sent note-off silent on the console; a failure is still
    // printed.
    sendMessage(bytes, QString(), QStringLiteral("发送MIDI Note Off失败: "));
}

void MIDIController::sendControlChange(int channel, int controller, int value) {
    const std::array<quint8, 3> bytes{statusByte(0xB0, channel), clampData(controller),
                                      clampData(value)};
    sendMessage(
        bytes,
        QStringLiteral("MIDI CC已发送: 通道%1, CC%2, 值%3").arg(channel).arg(controller).arg(value),
        QStringLiteral("发送MIDI Control Change失败: "));
}

void MIDIController::sendProgramChange(int channel, int program) {
    // Program numbers go out counted from 0, as given, with no shift like the one for channels.
    const std::array<quint8, 2> bytes{statusByte(0xC0, channel), clampData(program)};
    sendMessage(
        bytes,
        QStringLiteral("MIDI Program Change已发送: 通道%1, Program%2").arg(channel).arg(program),
        QStringLiteral("发送MIDI Program Change失败: "));
}

QList<MIDIInputSourceInfo> MIDIController::listInputSources(std::unique_ptr<MIDIBackend> backend) {
    // A client that could not be created is not disposed either; the listing below runs while the
    // client is open.
    if (!backend || backend->createClient(QString::fromLatin1(kClientName)) != 0)
        return {};
    QList<MIDIInputSourceInfo> sources = listInputSources(*backend);
    backend->disposeClient();
    return sources;
}

QList<MIDIInputSourceInfo> MIDIController::listInputSources(const MIDIBackend& backend) {
    QList<MIDIInputSourceInfo> result;
    for (const MIDIEndpoint& source : backend.sources()) {
        if (source.ref == 0)
            continue;
        MIDIInputSourceInfo info;
        // The unique id is written as signed decimal, the same text handlePacketList() puts in an
        // event, so the two can be compared. Without one, the endpoint ref stands in.
        info.id = source.uniqueId ? QString::number(*source.uniqueId) : QString::number(source.ref);
        // The display name is preferred, then the plain name, then a fixed label, so a picker
        // entry is not blank.
        info.name = !source.displayName.isEmpty() ? source.displayName
                    : !source.name.isEmpty()      ? source.name
                                                  : QStringLiteral("MIDI Source");
        info.endpoint = source.ref;
        result.append(info);
    }
    return result;
}
