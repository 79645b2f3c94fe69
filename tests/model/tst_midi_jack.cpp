// A real round trip through a dummy JACK server (started by the "jack" fixture): the
// controller's notes reach another JACK client, and that client's messages reach the
// controller's handler, while the controller never lists its own ports.
#include <RtMidi.h>

#include <QTest>
#include <QThread>
#include <memory>
#include <mutex>

#include "automation/midi_controller.h"
#include "platform/console.h"

namespace {
// RtMidi runs the callback on its own thread while the test thread polls, so messages is touched
// only with mutex held.
struct Received {
    std::mutex mutex;
    QList<QByteArray> messages;
};

// Has the signature RtMidi demands of a callback; userData must be the Received given to
// setCallback(). The QByteArray constructor copies the bytes, so nothing refers to RtMidi's vector
// after the return.
void collect(double, std::vector<unsigned char>* message, void* userData) {
    auto* received = static_cast<Received*>(userData);
    std::unique_lock lock(received->mutex);
    received->messages.append(QByteArray(reinterpret_cast<const char*>(message->data()),
                                         static_cast<qsizetype>(message->size())));
}

// Takes the lock itself, so a caller that already holds received.mutex would deadlock: std::mutex
// is not recursive.
int receivedCount(Received& received) {
    std::unique_lock lock(received.mutex);
    return static_cast<int>(received.messages.size());
}
}  // namespace

class TestMIDIJack : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER"),
                 "run through CTest: the jack fixture names the private server");
        // The probes below ask for RtMidi::UNIX_JACK outright while the controller goes through
        // createDefault(), so both sides have to be on JACK to see each other's ports.
        QCOMPARE(qgetenv("MURMELOT_MIDI_API"), QByteArray("jack"));
    }

    void withoutAJackServerSetUpFailsCleanly() {
        // Kept so the private server's name can be put back; the later round trips need it.
        const QByteArray server = qgetenv("JACK_DEFAULT_SERVER");
        qputenv("JACK_DEFAULT_SERVER", "murmelot-no-such-server");
        ConsoleCapture console;
        {
            MIDIController controller(MIDIBackend::createDefault());
            QVERIFY(!controller.hasClient());
            // Sending without a client has to return normally and leave the console line checked
            // below.
            controller.sendNoteOn(1, 60, 100);
        }
        qputenv("JACK_DEFAULT_SERVER", server);
        QCOMPARE(console.count(QStringLiteral("创建MIDI客户端失败: ")), 1);
        QVERIFY(console.contains(QStringLiteral("MIDI目标不可用")));
        // The real server name is back by now, so this asks the running server, where no program
        // has opened a source yet.
        QVERIFY(MIDIController::listInputSources(MIDIBackend::createDefault()).isEmpty());
    }

    void roundTripThroughJack() {
        // Declared before probeIn so that it is destroyed after it: the callback holds a bare
        // pointer to this object.
        Received received;
        RtMidiIn probeIn(RtMidi::UNIX_JACK, "probe-in");
        probeIn.setCallback(&collect, &received);
        probeIn.openVirtualPort("in");
        RtMidiOut probeOut(RtMidi::UNIX_JACK, "probe-out");
        // Both probe ports must exist before the controller is built, because it is expected to
        // have a destination straight after construction.
        probeOut.openVirtualPort("out");

        ConsoleCapture console;
        MIDIController controller(MIDIBackend::createDefault());
        QVERIFY2(controller.hasInputPort(), qPrintable(console.lines().join('\n')));
        QVERIFY(controller.destination() != 0);
        // This text belongs to the fallback for a missing destination, so its absence shows that
        // the probe's input was found.
        QVERIFY(!console.contains(QStringLiteral("虚拟端口")));

        // Our own ports are not offered; the probe's output is.
        const QList<MIDIInputSourceInfo> sources =
            MIDIController::listInputSources(MIDIBackend::createDefault());
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.first().name, QStringLiteral("probe-out:out"));

        // Channels count from 1 here and from 0 on the wire: channel 10 gives status 0x90 + 9 =
        // 0x99, then note 36 = 0x24 and velocity 127 = 0x7F.
        controller.sendNoteOn(10, 36, 127);
        QTRY_COMPARE_WITH_TIMEOUT(receivedCount(received), 1, 20000);
        {
            std::unique_lock lock(received.mutex);
            QCOMPARE(received.messages.first(), QByteArray("\x99\x24\x7F", 3));
        }

        // These lists have no lock because the handler is expected to run on the test's own
        // thread, which the last comparison confirms.
        QList<MIDIIncomingEvent> events;
        QList<QThread*> threads;
        controller.setOnIncomingEvent([&](const MIDIIncomingEvent& event) {
            events.append(event);
            threads.append(QThread::currentThread());
        });
        // Status 0x95 is a note-on with wire channel 5, reported as 6, and 0x3C is note 60. MIDI
        // lets velocity 0 stand for note-off, but the controller must hand it on as a note-on with
        // velocity 0.
        const std::vector<unsigned char> noteOn{0x95, 0x3C, 0x00};
        probeOut.sendMessage(&noteOn);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 20000);
        QCOMPARE(events.first().eventType, AutomationMIDIEventType::noteOn);
        QCOMPARE(events.first().channel, 6);
        QCOMPARE(events.first().note, 60);
        QCOMPARE(events.first().velocity, 0);
        // The listing came from a different backend object, so a source's ID has to be the same
        // across backends.
        QCOMPARE(events.first().sourceID, sources.first().id);
        QCOMPARE(threads.first(), QThread::currentThread());
    }

    void withoutDestinationTheVirtualOutputIsUsedAndNeverListed() {
        Received received;
        ConsoleCapture console;
        MIDIController controller(MIDIBackend::createDefault());
        QVERIFY(console.contains(QStringLiteral("未找到MIDI设备，将使用虚拟端口")));
        QVERIFY(controller.destination() != 0);

        // Another program sees our virtual output and connects to it …
        RtMidiIn listener(RtMidi::UNIX_JACK, "listener");
        listener.setCallback(&collect, &received);
        // Stays -1 if no port matches. The name is matched by its ending, since JACK puts the
        // client name and a colon in front of the port name.
        int ours = -1;
        for (unsigned i = 0; i < listener.getPortCount(); ++i) {
            if (QString::fromStdString(listener.getPortName(i)).endsWith(":MurmelotOutput"))
                ours = static_cast<int>(i);
        }
        QVERIFY(ours >= 0);
        listener.openPort(static_cast<unsigned>(ours), "listen");
        // … while a second controller never lists it as a source.
        MIDIController other(MIDIBackend::createDefault());
        QVERIFY(MIDIController::listInputSources(MIDIBackend::createDefault()).isEmpty());
        QCOMPARE(other.connectedSourceCount(), 0);

        // Channel 3 gives status 0xC0 + 2 = 0xC2; the program number 5 goes out unchanged, and the
        // message has two bytes, not three.
        controller.sendProgramChange(3, 5);
        QTRY_COMPARE_WITH_TIMEOUT(receivedCount(received), 1, 20000);
        // Held until the function ends, but declared last and so released before listener is
        // destroyed.
        std::unique_lock lock(received.mutex);
        QCOMPARE(received.messages.first(), QByteArray("\xC2\x05", 2));
    }
};

QTEST_GUILESS_MAIN(TestMIDIJack)
#include "tst_midi_jack.moc"
