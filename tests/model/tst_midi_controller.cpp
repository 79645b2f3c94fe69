/*
 * Checks MIDIController against a fake backend whose shared World holds the sources, destinations,
 * failure switches and a record of what was sent. A test fills a World, builds a controller on it,
 * then compares sent bytes, captured console lines or events passed to the handler. Set-up runs in
 * the controller's constructor, so sources, destinations and creation failures have to be in the
 * World before that point. Incoming events reach the handler through the event loop of the owner's
 * thread, which is why those tests wait or process events before they look at results.
 */
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <thread>

#include "automation/midi_controller.h"
#include "fake_midi_backend.h"
#include "platform/console.h"

namespace {
using World = FakeMIDIBackend::World;

// Takes ints because a literal such as 0x90 would be a narrowing error in a braced list of signed
// char. The cast keeps the bit pattern, so 0x90 is stored as -112 where char is signed and still
// compares equal byte for byte.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

// Delivers from a thread of its own, as the MIDI system's receive thread would.
void deliverFromReceiveThread(World& world, quint32 source, const QList<QByteArray>& packets,
                              bool withContext = true) {
    // Capturing by reference is sound because join() below keeps this frame alive until the thread
    // ends. The join also means the delivery call has returned before the test goes on, which the
    // test with the destroyed controller relies on.
    std::thread receiver([&] {
        if (withContext)
            world.deliver(source, packets);
        else
            world.deliverWithoutContext(source, packets);
    });
    receiver.join();
}
}  // namespace

// QTest runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, running it once per row. The class has no fields, so a World or controller never carries
// over from one test to another.
class TestMIDIController : public QObject {
    Q_OBJECT

private slots:
    // Channels are passed counting from 1 while the low four bits of the status byte count from 0,
    // so channel 10 is expected as 0x99.
    void sendsClampedBytesAndPrintsPassedValues_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("line");  // empty: nothing printed

        QTest::newRow("note on, channel 0 gives channel byte 0")
            << "noteOn" << QList<int>{0, 60, 100} << bytes({0x90, 0x3C, 0x64})
            << QStringLiteral("MIDI Note On已发送: 通道0, 音符60, 力度100");
        // Channel 17 is clamped to 16 and goes out as low nibble 15, giving 0x9F; note 200 becomes
        // 127 and velocity -5 becomes 0. The printed line still shows 17, 200 and -5.
        QTest::newRow("note on clamps all three, prints what was passed")
            << "noteOn" << QList<int>{17, 200, -5} << bytes({0x9F, 0x7F, 0x00})
            << QStringLiteral("MIDI Note On已发送: 通道17, 音符200, 力度-5");
        QTest::newRow("keyword note: channel 10, note 36, velocity 127")
            << "noteOn" << QList<int>{10, 36, 127} << bytes({0x99, 0x24, 0x7F})
            << QStringLiteral("MIDI Note On已发送: 通道10, 音符36, 力度127");
        // Two arguments suffice here, as the noteOff branch never reads args[2]; the third byte is
        // expected to be a fixed 0.
        QTest::newRow("note off has release velocity 0 and prints nothing")
            << "noteOff" << QList<int>{10, 64} << bytes({0x89, 0x40, 0x00}) << QString();
        QTest::newRow("control change")
            << "cc" << QList<int>{1, 7, 100} << bytes({0xB0, 0x07, 0x64})
            << QStringLiteral("MIDI CC已发送: 通道1, CC7, 值100");
        // The status byte is 0xC0 plus channel 3 minus 1, followed by a single data byte.
        QTest::newRow("program change is two bytes")
            << "program" << QList<int>{3, 5} << bytes({0xC2, 0x05})
            << QStringLiteral("MIDI Program Change已发送: 通道3, Program5");
    }
    void sendsClampedBytesAndPrintsPassedValues() {
        QFETCH(QString, operation);
        QFETCH(QList<int>, args);
        QFETCH(QByteArray, expected);
        QFETCH(QString, line);

        auto world = std::make_shared<World>();
        const quint32 synth = world->addDestination(QStringLiteral("Synth"));
        // A second destination makes the check meaningful: with one alone, picking the first could
        // not be told from picking the last.
        world->addDestination(QStringLiteral("Second"));
        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        QCOMPARE(controller.destination(), synth);  // the first destination

        // Capture starts after the controller is built, so that lines printed during set-up cannot
        // disturb the exact comparison at the end.
        ConsoleCapture console;
        if (operation == "noteOn")
            controller.sendNoteOn(args[0], args[1], args[2]);
        if (operation == "noteOff")
            controller.sendNoteOff(args[0], args[1]);
        if (operation == "cc")
            controller.sendControlChange(args[0], args[1], args[2]);
        if (operation == "program")
            controller.sendProgramChange(args[0], args[1]);

        const QList<FakeMIDIBackend::Sent> sent = world->sent();
        // A failed QCOMPARE returns from the test, so first() below is not reached with an empty
        // list.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().destination, synth);
        QCOMPARE(sent.first().bytes, expected);
        // The empty case needs its own branch: QStringList{line} with an empty line would be a
        // list of one empty string, not an empty list.
        QCOMPARE(console.lines(), line.isEmpty() ? QStringList() : QStringList{line});
    }

    void failedSendPrintsItsLineWithTheCode_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("line");
        QTest::newRow("note on") << "noteOn" << QStringLiteral("发送MIDI Note On失败: -10");
        QTest::newRow("note off") << "noteOff" << QStringLiteral("发送MIDI Note Off失败: -10");
        QTest::newRow("cc") << "cc" << QStringLiteral("发送MIDI Control Change失败: -10");
        QTest::newRow("program") << "program" << QStringLiteral("发送MIDI Program Change失败: -10");
    }
    void failedSendPrintsItsLineWithTheCode() {
        QFETCH(QString, operation);
        QFETCH(QString, line);
        auto world = std::make_shared<World>();
        world->addDestination(QStringLiteral("Synth"));
        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        // Must match the -10 in the expected lines. The arguments used below are all in range, so
        // the send itself is what fails.
        world->failSend = -10;
        ConsoleCapture console;
        if (operation == "noteOn")
            controller.sendNoteOn(1, 60, 100);
        if (operation == "noteOff")
            controller.sendNoteOff(1, 60);
        if (operation == "cc")
            controller.sendControlChange(1, 7, 1);
        if (operation == "program")
            controller.sendProgramChange(1, 1);
        // Comparing the whole list also proves that the success line is not printed after a failed
        // send. Note off, silent when it succeeds, does print on failure.
        QCOMPARE(console.lines(), QStringList{line});
    }

    void withoutDestinationOpensTheVirtualOutputAndSendsThere() {
        auto world = std::make_shared<World>();
        // Here the capture has to come before the controller, because the message about the
        // virtual port is printed while it is being constructed.
        ConsoleCapture console;
        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        QVERIFY(console.contains(QStringLiteral("未找到MIDI设备，将使用虚拟端口")));
        QCOMPARE(world->virtualOutputs(),
                 QStringList{QStringLiteral("MurmelotMIDI:MurmelotOutput")});
        // A destination of 0 stands for none, as the next test shows, so the virtual output must
        // yield a non-zero one.
        QVERIFY(controller.destination() != 0);
        controller.sendNoteOn(10, 36, 127);
        QCOMPARE(world->sent().size(), 1);
        QCOMPARE(world->sent().first().destination, controller.destination());
        QCOMPARE(world->sent().first().bytes, bytes({0x99, 0x24, 0x7F}));
    }

    void withoutAnyDestinationEverySendIsSkipped() {
        auto world = std::make_shared<World>();
        // With no destination in the World and the virtual output failing too, the controller is
        // left with destination 0.
        world->failVirtualOutput = true;
        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        QCOMPARE(controller.destination(), 0u);
        ConsoleCapture console;
        controller.sendNoteOn(1, 60, 100);
        controller.sendNoteOff(1, 60);
        controller.sendControlChange(1, 7, 100);
        controller.sendProgramChange(1, 5);
        QVERIFY(world->sent().isEmpty());
        // Four copies of the line, one for each send above, including note off, which prints
        // nothing when it succeeds.
        QCOMPARE(console.lines(), QStringList(4, QStringLiteral("MIDI目标不可用")));
    }

    // Creation goes client, output port, input port. Each block fails one step in its own World
    // and expects exactly one console line, so a later step that still ran and printed something
    // would show up.
    void setUpStopsAtTheFirstFailure() {
        {
            auto world = std::make_shared<World>();
            world->addDestination(QStringLiteral("Synth"));
            // The source and destination are there on purpose: without them, zero connections and
            // no sent bytes would prove nothing about the failure.
            world->addSource(QStringLiteral("Keys"), 1);
            world->failCreateClient = -50;
            ConsoleCapture console;
            MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
            QCOMPARE(console.lines(), QStringList{QStringLiteral("创建MIDI客户端失败: -50")});
            QVERIFY(!controller.hasOutputPort());
            QVERIFY(!controller.hasInputPort());
            QCOMPARE(world->openConnections(), 0);
            controller.sendNoteOn(1, 1, 1);
            QVERIFY(world->sent().isEmpty());
        }
        {
            auto world = std::make_shared<World>();
            world->addDestination(QStringLiteral("Synth"));
            world->addSource(QStringLiteral("Keys"), 1);
            world->failCreateOutputPort = -51;
            ConsoleCapture console;
            MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
            QCOMPARE(console.lines(), QStringList{QStringLiteral("创建MIDI输出端口失败: -51")});
            QVERIFY(!controller.hasInputPort());
            // Stays 0 although Synth exists, so no destination is chosen once the output port has
            // failed.
            QCOMPARE(controller.destination(), 0u);
            QCOMPARE(world->openConnections(), 0);
        }
        {
            auto world = std::make_shared<World>();
            world->addDestination(QStringLiteral("Synth"));
            world->addSource(QStringLiteral("Keys"), 1);
            // The output side is already set up when this step fails, so the loss is confined to
            // receiving: no source gets connected.
            world->failCreateInputPort = -52;
            ConsoleCapture console;
            MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
            QCOMPARE(console.lines(), QStringList{QStringLiteral("创建MIDI输入端口失败: -52")});
            QCOMPARE(world->openConnections(), 0);
            controller.sendNoteOn(1, 60, 1);  // sending still works
            QCOMPARE(world->sent().size(), 1);
        }
    }

    void parsesTheFirstMessageOfAPacket_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("note");
        QTest::addColumn<int>("velocity");
        // The enum values travel through the table as plain ints, so the enum type needs no
        // metatype registration. Rows that are not decoded carry zeros which the test never
        // fetches.
        const int on = int(AutomationMIDIEventType::noteOn);
        const int off = int(AutomationMIDIEventType::noteOff);
        const int cc = int(AutomationMIDIEventType::controlChange);
        const int pc = int(AutomationMIDIEventType::programChange);
        // Many MIDI devices send note on with velocity 0 to mean note off; the parser leaves that
        // reading to its callers. Channel is the low nibble plus 1, so 0x95 gives 6.
        QTest::newRow("note on velocity 0 stays note on")
            << bytes({0x95, 0x3C, 0x00}) << true << on << 6 << 60 << 0;
        QTest::newRow("note off") << bytes({0x8F, 0x40, 0x22}) << true << off << 16 << 64 << 34;
        // The program number is returned in the note field, and velocity is 0 because the message
        // has no second data byte.
        QTest::newRow("program change, two bytes")
            << bytes({0xC5, 0x07}) << true << pc << 6 << 7 << 0;
        // For a control change, note holds the controller number 7 and velocity the value 100. The
        // second message in the packet, controller 10, yields no event.
        QTest::newRow("second message ignored")
            << bytes({0xB0, 0x07, 0x64, 0xB0, 0x0A, 0x40}) << true << cc << 1 << 7 << 100;
        // Masking with 0x7F would turn these into 127 and 0; the expected 255 and 128 show the
        // bytes come through unchanged.
        QTest::newRow("data bytes unmasked")
            << bytes({0x90, 0xFF, 0x80}) << true << on << 1 << 255 << 128;
        QTest::newRow("two-byte note on") << bytes({0x90, 0x3C}) << false << 0 << 0 << 0 << 0;
        QTest::newRow("two-byte cc") << bytes({0xB3, 0x07}) << false << 0 << 0 << 0 << 0;
        QTest::newRow("pitch bend") << bytes({0xE0, 0x00, 0x40}) << false << 0 << 0 << 0 << 0;
        QTest::newRow("poly pressure") << bytes({0xA0, 0x3C, 0x40}) << false << 0 << 0 << 0 << 0;
        QTest::newRow("channel pressure") << bytes({0xD0, 0x40}) << false << 0 << 0 << 0 << 0;
        QTest::newRow("clock") << bytes({0xF8}) << false << 0 << 0 << 0 << 0;
        QTest::newRow("sysex") << bytes({0xF0, 0x7E, 0xF7}) << false << 0 << 0 << 0 << 0;
        // The first byte, 0x3C, has its high bit clear and so is no status byte. The parser does
        // not fall back on the status of an earlier message.
        QTest::newRow("running status") << bytes({0x3C, 0x40}) << false << 0 << 0 << 0 << 0;
    }
    void parsesTheFirstMessageOfAPacket() {
        QFETCH(QByteArray, packet);
        QFETCH(bool, decoded);
        // Read as unsigned so that 0x95 is 149 and not a negative char. The span only views the
        // packet's bytes, so packet has to outlive the call.
        const auto* data = reinterpret_cast<const quint8*>(packet.constData());
        const std::optional<MIDIIncomingEvent> event = MIDIController::parseMIDIMessage(
            std::span<const quint8>(data, static_cast<size_t>(packet.size())), QStringLiteral("7"));
        QCOMPARE(event.has_value(), decoded);
        // Has to return before the event is dereferenced, since reading an empty optional is
        // undefined.
        if (!decoded)
            return;
        QFETCH(int, type);
        QFETCH(int, channel);
        QFETCH(int, note);
        QFETCH(int, velocity);
        QCOMPARE(int(event->eventType), type);
        QCOMPARE(event->channel, channel);
        QCOMPARE(event->note, note);
        QCOMPARE(event->velocity, velocity);
        QCOMPARE(event->sourceID, QStringLiteral("7"));
    }

    void incomingEventsReachTheHandlerOnTheOwnersThreadInOrder() {
        auto world = std::make_shared<World>();
        // The negative unique ID checks that the source ID is written as a signed decimal string.
        const quint32 keys = world->addSource(QStringLiteral("Keys"), -12345);
        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        QList<MIDIIncomingEvent> events;
        QList<QThread*> threads;
        controller.setOnIncomingEvent([&](const MIDIIncomingEvent& event) {
            events.append(event);
            threads.append(QThread::currentThread());
        });
        deliverFromReceiveThread(
            *world, keys, {bytes({0x90, 1, 10}), bytes({0x90, 2, 20}), bytes({0x90, 3, 30})});
        // This macro runs the event loop while it waits. The handler is called on this thread, so
        // a plain comparison could run before the events had been handed over.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 10000);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(events[i].note, i + 1);
            QCOMPARE(events[i].velocity, (i + 1) * 10);
            QCOMPARE(events[i].sourceID, QStringLiteral("-12345"));
            QCOMPARE(threads[i], QThread::currentThread());
        }

        events.clear();
        // Without a context the event cannot be tied to its source, yet it is still delivered,
        // under the ID "unknown".
        deliverFromReceiveThread(*world, keys, {bytes({0xB0, 7, 100})}, /*withContext=*/false);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
        QCOMPARE(events.first().sourceID, QStringLiteral("unknown"));
    }

    void withoutHandlerEventsAreDropped() {
        auto world = std::make_shared<World>();
        const quint32 keys = world->addSource(QStringLiteral("Keys"), 5);
        world->addDestination(QStringLiteral("Synth"));
        // The keyword manager's instance: it never installs a handler.
        MIDIController keywordController(std::make_unique<FakeMIDIBackend>(world));
        MIDIController automationController(std::make_unique<FakeMIDIBackend>(world));
        QList<MIDIIncomingEvent> events;
        automationController.setOnIncomingEvent(
            [&](const MIDIIncomingEvent& event) { events.append(event); });
        // deliver() returns how many connections took the packet, here one per controller.
        QCOMPARE(world->deliver(keys, {bytes({0x90, 60, 1})}), 2);  // both are connected
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
        // One more pass of the event loop gives a stray second event the chance to arrive before
        // the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(events.size(), 1);
    }

    void eventsQueuedForADestroyedControllerAreDropped() {
        auto world = std::make_shared<World>();
        const quint32 keys = world->addSource(QStringLiteral("Keys"), 5);
        int calls = 0;
        {
            MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
            controller.setOnIncomingEvent([&](const MIDIIncomingEvent&) { ++calls; });
            // No event loop runs inside this block, so the event is still waiting when the
            // controller is destroyed at the closing brace. The counter sits outside the block so
            // it can be read afterwards.
            deliverFromReceiveThread(*world, keys, {bytes({0x90, 60, 1})});
        }
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
        // Destroying the controller must also close its connection to the source.
        QCOMPARE(world->openConnections(), 0);
    }

    void sourcesAreConnectedOnceAndOnlyThosePresentAtTheTime() {
        auto world = std::make_shared<World>();
        const quint32 first = world->addSource(QStringLiteral("Keys"), 1);
        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        QList<MIDIIncomingEvent> events;
        controller.setOnIncomingEvent([&](const MIDIIncomingEvent& e) { events.append(e); });
        // The constructor has already connected this source. A second connection would deliver
        // each packet twice, so the count below has to stay at 1.
        controller.connectAllSources();  // as the automation manager does after its handler
        QCOMPARE(world->openConnections(), 1);
        QCOMPARE(world->deliver(first, {bytes({0x90, 60, 1})}), 1);

        const quint32 late = world->addSource(QStringLiteral("Pads"), 2);
        QCOMPARE(MIDIController::listInputSources(FakeMIDIBackend(world)).size(), 2);
        QCOMPARE(world->deliver(late, {bytes({0x90, 61, 1})}), 0);  // not received yet
        controller.connectAllSources();
        QCOMPARE(world->openConnections(), 2);
        QCOMPARE(world->deliver(late, {bytes({0x90, 62, 1})}), 1);
        // Two events, not three: notes 60 and 62 arrive, while 61 was sent before the late source
        // was connected and is lost.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
        QCOMPARE(events.last().sourceID, QStringLiteral("2"));
    }

    void sourceWithoutUniqueIdIsZeroOnTheWireAndItsReferenceInPickers() {
        auto world = std::make_shared<World>();
        // The three sources cover the naming order in the list: the first name wins ("Desk"), then
        // the last argument ("Raw"), and "MIDI Source" when both are empty.
        const quint32 anonymous = world->addSource(QString(), std::nullopt, QStringLiteral("Raw"));
        world->addSource(QString(), 77, QString());
        world->addSource(QStringLiteral("Desk"), -3, QStringLiteral("Ignored"));

        const QList<MIDIInputSourceInfo> sources =
            MIDIController::listInputSources(std::make_unique<FakeMIDIBackend>(world));
        QCOMPARE(sources.size(), 3);
        // With no unique ID the list falls back to the source's reference number, whereas events
        // from the same source carry "0", as checked at the end. For such a source the two strings
        // therefore do not match.
        QCOMPARE(sources[0].id, QString::number(anonymous));
        QCOMPARE(sources[0].name, QStringLiteral("Raw"));
        QCOMPARE(sources[1].id, QStringLiteral("77"));
        QCOMPARE(sources[1].name, QStringLiteral("MIDI Source"));
        QCOMPARE(sources[2].id, QStringLiteral("-3"));
        QCOMPARE(sources[2].name, QStringLiteral("Desk"));

        MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
        QList<MIDIIncomingEvent> events;
        controller.setOnIncomingEvent([&](const MIDIIncomingEvent& e) { events.append(e); });
        world->deliver(anonymous, {bytes({0xC0, 1})});
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
        QCOMPARE(events.first().sourceID, QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(TestMIDIController)
#include "tst_midi_controller.moc"
