/*
 * Checks the list of audio input devices that AudioDeviceManager publishes: which sources it
 * holds, how they are named and sorted, which one is the default, how many channels a device has,
 * and when a change is announced. One test runs against a real PulseAudio server started by a
 * script, with a fake clock for the retry waits; the others that need a manager set up a
 * FakeAudioHardware first. The list arrives through the event loop, so a test usually constructs
 * the manager, attaches a signal spy and waits for the first publication before it checks or
 * changes something. The hardware is declared before the managers that refer to it and so outlives
 * them.
 */
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "platform/console.h"
#include "platform/pulse_audio_hardware.h"
#include "recognition/audio_device_manager.h"
#include "scoped_environment.h"

using namespace std::chrono_literals;

using Transport = std::optional<std::uint32_t>;
// Lets QTest store the optional in a data column. The macro specialises a template, so it has to
// stand outside the namespaces and before the first use of the type as a column.
Q_DECLARE_METATYPE(Transport)

namespace {
// An upper bound for the waits on the real server; a QTRY check returns as soon as its condition
// holds.
constexpr int kDeadlineMs = 30000;

// Blocks until the script has ended. QProcess::execute gives a negative number when the script
// cannot start or crashes, so comparing with 0 covers those cases too.
bool pulseFixture(const QString& action, const QString& folder) {
    return QProcess::execute(QStringLiteral(PULSEAUDIO_FIXTURE), {action, folder}) == 0;
}

// Runs what is queued on the main thread, and what that queues, a few rounds deep.
void settle() {
    // processEvents returns when nothing is pending and does not wait for more. That makes this
    // fit for checking that something did not happen, where a QTRY wait would have no condition to
    // wait for.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList names(const QList<AudioDevice>& devices) {
    QStringList result;
    for (const AudioDevice& device : devices)
        result << device.name;
    return result;
}
}  // namespace

class TestAudioDeviceManager : public QObject {
    Q_OBJECT

private slots:
    // The server goes away and comes back: one console line, an empty list, attempts no
    // more often than the back-off allows (1 s, then 2 s, 4 s), a main thread that stays
    // idle meanwhile, and the devices again once the server is back.
    void lostServerIsTriedAgainWithBackOff() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("pulse"));
        ScopedEnvironment environment;
        // Points the client library at the socket in the temporary folder, so the test talks to
        // its own server and not to that of the user's session. It has to be set before the
        // hardware object connects.
        environment.set("PULSE_SERVER", ("unix:" + folder + "/native").toUtf8());
        const QString input = QStringLiteral("murmelot_test_input");
        QVERIFY(pulseFixture(QStringLiteral("start"), folder));

        // The back-off runs on this clock, so the test steps through seconds of waiting without
        // sleeping.
        FakeClock clock;
        ConsoleCapture console;
        {
            // The inner block ends the manager and then the hardware before the server is stopped
            // for the last time, so that stop is not another lost connection for them to handle.
            PulseAudioHardware hardware(clock);
            AudioDeviceManager manager(hardware);
            QTRY_VERIFY_WITH_TIMEOUT(manager.device(input).has_value(), kDeadlineMs);
            // Later counts are relative to this one, because the number of attempts the first
            // connection took is not part of the test.
            const int connected = hardware.connectionAttempts();

            QVERIFY(pulseFixture(QStringLiteral("stop"), folder));
            QTRY_VERIFY_WITH_TIMEOUT(manager.availableInputDevices().isEmpty(), kDeadlineMs);
            settle();
            // Losing the server causes one attempt at once; it fails, and the first wait of 1 s
            // begins with it.
            QCOMPARE(hardware.connectionAttempts(), connected + 1);
            const QString line = QStringLiteral("无法连接 PulseAudio 服务器");
            QCOMPARE(console.count(line), 1);

            // The waits: 1 s, 2 s, 4 s; nothing is tried before each has passed.
            int attempts = connected + 1;
            // Each wait is split in two. For 1 s, 999 ms pass and the count must stand still, then
            // 1 ms more and it must have risen by exactly one. The steps add up to the full wait,
            // so the next wait starts from zero.
            for (const auto wait : {1000ms, 2000ms, 4000ms}) {
                clock.advance(wait - 1ms);
                settle();
                QCOMPARE(hardware.connectionAttempts(), attempts);
                clock.advance(1ms);
                settle();
                QCOMPARE(hardware.connectionAttempts(), ++attempts);
            }
            // Three more attempts have failed by now, and the console still holds the single line
            // from the first failure.
            QCOMPARE(console.count(line), 1);
            QVERIFY(manager.availableInputDevices().isEmpty());

            QVERIFY(pulseFixture(QStringLiteral("start"), folder));
            // The wait after 4 s is 8 s, so this step brings the next attempt due, and that one
            // attempt must be enough to reconnect.
            clock.advance(8000ms);
            QTRY_VERIFY_WITH_TIMEOUT(manager.device(input).has_value(), kDeadlineMs);
            QCOMPARE(hardware.connectionAttempts(), attempts + 1);
        }
        QVERIFY(pulseFixture(QStringLiteral("stop"), folder));
    }

    // The tag is appended to the name when the transport, the name or the UID points to AVB or
    // Dante. An empty Transport() leaves the decision to the two texts, which are searched without
    // regard to case.
    void displayNameTagging_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "Mic"
                               << "alsa_input.usb" << Transport(AudioTransport::kUSB) << "Mic";
        QTest::newRow("AVB transport") << "Mic"
                                       << "x" << Transport(AudioTransport::kAVB) << "Mic [AVB]";
        QTest::newRow("avb in UID, any case") << "Mic"
                                              << "EntityAVB-7" << Transport() << "Mic [AVB]";
        QTest::newRow("Dante in name") << "dAnTe Virtual"
                                       << "dvs" << Transport() << "dAnTe Virtual [DANTE]";
        QTest::newRow("dante in UID") << "Card"
                                      << "net.dante.1" << Transport() << "Card [DANTE]";
        // The name holds both words; one tag is added, and AVB goes before Dante.
        QTest::newRow("both: AVB wins") << "AVB to Dante"
                                        << "u" << Transport() << "AVB to Dante [AVB]";
        // The name is not searched for an existing tag, so a second one is appended.
        QTest::newRow("name already spells it")
            << "Mic [AVB]"
            << "u" << Transport(AudioTransport::kAVB) << "Mic [AVB] [AVB]";
    }

    void displayNameTagging() {
        QFETCH(QString, name);
        QFETCH(QString, uid);
        QFETCH(Transport, transport);
        QFETCH(QString, expected);
        QCOMPARE(AudioDevice::displayName(name, uid, transport), expected);
    }

    // Monitors, sources without an input stream and sources without a name are left out. Of the
    // aggregates, numbers 20 and 23 go, but 21 and 22 stay although their UIDs begin like that of
    // 20, because they count as AVB and Dante devices. An aggregate with an ordinary name, number
    // 24, stays as well.
    void listIsFilteredAndSortedAfterConstruction() {
        FakeAudioHardware hardware;
        auto monitor = FakeAudioHardware::makeSource(1, "sink.monitor", "Monitor of Sink", 2);
        monitor.isMonitor = true;
        auto outputOnly = FakeAudioHardware::makeSource(2, "out", "Output Only", 2);
        outputOnly.inputStreamCount = 0;
        auto unnamed = FakeAudioHardware::makeSource(3, "unnamed", QString(), 2);
        hardware.sourceList = {
            FakeAudioHardware::makeSource(10, "uid-b", "b", 2),
            FakeAudioHardware::makeSource(11, "uid-B", "B", 2),
            FakeAudioHardware::makeSource(12, "uid-a", "a", 2),
            monitor,
            outputOnly,
            unnamed,
            FakeAudioHardware::makeSource(20, "CADefaultDeviceAggregate-42", "Agg", 2),
            FakeAudioHardware::makeSource(21, "CADefaultDeviceAggregate-43", "Agg", 2,
                                          AudioTransport::kAVB),
            FakeAudioHardware::makeSource(22, "CADefaultDeviceAggregate-44", "Dante Agg", 2),
            FakeAudioHardware::makeSource(23, "agg1", "DEFAULT Aggregate Device", 2),
            FakeAudioHardware::makeSource(24, "agg2", "My Aggregate", 2),
        };

        AudioDeviceManager manager(hardware);
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        // Nothing has run on the event loop yet, so the list is still empty. This is also why a
        // spy attached after the constructor does not miss the first publication.
        QVERIFY(manager.availableInputDevices().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);

        // Sorted by the displayed name with case taken into account, so the capital letters come
        // before a and b.
        QCOMPARE(names(manager.availableInputDevices()),
                 (QStringList{"Agg [AVB]", "B", "Dante Agg [DANTE]", "My Aggregate", "a", "b"}));
        // The sources uid-b and uid-B differ just in case; index 10 shows that the lookup tells
        // them apart. The deviceID is the source's index on the server, not its place in the list.
        const auto b = manager.device("uid-b");
        QVERIFY(b);
        QCOMPARE(b->deviceID, 10u);
        // A source that was filtered out cannot be reached by its UID either.
        QVERIFY(!manager.device("sink.monitor"));
        QVERIFY(!manager.device("nope"));
        // The constructor begins listening by itself, and does so once.
        QCOMPARE(hardware.notificationStarts(), 1);
    }

    void failedEnumerationGivesEmptyList() {
        FakeAudioHardware hardware;
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "a", "A", 2)};
        // A status other than 0 means failure. The source is present in the fake, so an empty list
        // shows that the result of a failed enumeration is discarded. The signal still comes, so
        // whoever waits for the first list is not left waiting.
        hardware.sourcesStatus = 6;
        AudioDeviceManager manager(hardware);
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
        QVERIFY(manager.availableInputDevices().isEmpty());
        QVERIFY(!manager.defaultDevice());
    }

    // The order of choice is: the server's default if it is in the list, then an entry with the
    // UID "default", then the first by name. An empty list gives no device, whatever the server
    // names.
    void defaultDevice_data() {
        QTest::addColumn<QStringList>("uids");
        QTest::addColumn<QString>("serverDefault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty list") << QStringList{} << "x" << QString();
        QTest::newRow("server default listed") << QStringList{"a", "z"} << "z"
                                               << "z";
        // "mon" is not among the listed devices, so the choice falls to the first one after
        // sorting: a, although z was enumerated before it.
        QTest::newRow("server default is a monitor: first") << QStringList{"z", "a"} << "mon"
                                                            << "a";
        QTest::newRow("no server default: \"default\" entry")
            << QStringList{"a", "default"} << QString() << "default";
        QTest::newRow("no server default: first by name")
            << QStringList{"z", "a"} << QString() << "a";
    }

    void defaultDevice() {
        QFETCH(QStringList, uids);
        QFETCH(QString, serverDefault);
        QFETCH(QString, expected);
        FakeAudioHardware hardware;
        std::uint32_t index = 1;
        // The display name is the UID in capitals, so sorting by name gives the same order as
        // sorting by UID, and a match on "default" must come from the UID.
        for (const QString& uid : uids)
            hardware.sourceList << FakeAudioHardware::makeSource(index++, uid, uid.toUpper(), 2);
        hardware.defaultUid = serverDefault;
        AudioDeviceManager manager(hardware);
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
        const auto device = manager.defaultDevice();
        QCOMPARE(device ? device->id : QString(), expected);
    }

    // The column "line" is one line that must appear among the console output, not the whole of
    // it. It shows which path led to the number, since several paths can end in 1.
    void channelCount_data() {
        QTest::addColumn<QString>("uid");  // "<nil>" for no UID
        QTest::addColumn<QList<int>>("bufferChannels");
        QTest::addColumn<int>("streams");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("line");

        QTest::newRow("listed, 4 channels")
            << "dev" << QList<int>{4} << 1 << 4 << "🔊 设备 'Dev' (UID: dev) 通道数量: 4";
        // 2 + 3 = 5. The buffers are numbered from 0 in the output, so buffer 1 is the second one,
        // with 3 channels.
        QTest::newRow("channels summed over buffers")
            << "dev" << QList<int>{2, 3} << 2 << 5 << "  📊 缓冲区 1: 3 个通道";
        QTest::newRow("one channel") << "dev" << QList<int>{1} << 1 << 1 << "  ✅ 总通道数: 1";
        // A sum of 0 is not believed; one channel is assumed for each stream, here 3.
        QTest::newRow("0 channels, 3 streams")
            << "dev" << QList<int>{0} << 3 << 3 << "  📊 使用流数量估算: 3 个流，估计 3 个通道";
        QTest::newRow("0 channels, 1 stream")
            << "dev" << QList<int>{0} << 1 << 1 << "  📊 使用流数量估算: 1 个流，估计 1 个通道";
        // With no buffers at all the streams are not consulted, and the answer is 1 straight away.
        QTest::newRow("no configuration")
            << "dev" << QList<int>{} << 1 << 1
            << "⚠️ 无法获取流配置大小 (status: 0), 返回默认值 1";
        QTest::newRow("nil: server default")
            << "<nil>" << QList<int>{4} << 1 << 4 << "🔊 默认设备通道数量: 4";
        QTest::newRow("\"default\": server default")
            << "default" << QList<int>{4} << 1 << 4 << "🔊 默认设备通道数量: 4";
        // An unknown UID gives 1 and does not fall back to the server's default, which has 4
        // channels.
        QTest::newRow("unknown UID")
            << "ghost" << QList<int>{4} << 1 << 1 << "⚠️ 找不到设备 UID: ghost";
    }

    void channelCount() {
        QFETCH(QString, uid);
        QFETCH(QList<int>, bufferChannels);
        QFETCH(int, streams);
        QFETCH(int, expected);
        QFETCH(QString, line);

        FakeAudioHardware hardware;
        auto device = FakeAudioHardware::makeSource(7, "dev", "Dev", 0);
        device.inputBufferChannels = bufferChannels;
        device.inputStreamCount = streams;
        // The other source stands first and has 2 channels, a number no row expects, so picking
        // the wrong device would show.
        hardware.sourceList = {FakeAudioHardware::makeSource(3, "other", "Other", 2), device};
        hardware.defaultUid = "dev";
        AudioDeviceManager manager(hardware);
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);

        // Capturing starts after the first publication, so lines printed while the list was built
        // are not mixed in.
        ConsoleCapture console;
        // The text column cannot hold a missing UID apart from an empty one, so the marker is
        // turned into an empty optional here.
        const std::optional<QString> argument =
            uid == "<nil>" ? std::nullopt : std::optional<QString>(uid);
        QCOMPARE(manager.channelCount(argument), expected);
        QVERIFY2(console.contains(line), qPrintable(console.lines().join('\n')));
    }

    void defaultChannelCountIsOneWithoutServerDefault() {
        FakeAudioHardware hardware;
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "a", "A", 4)};
        // The server's default cannot be read, and the one source has 4 channels, so the answer 1
        // cannot have come from that device. The call is made without waiting for the first list.
        hardware.defaultStatus = 6;
        AudioDeviceManager manager(hardware);
        ConsoleCapture console;
        QCOMPARE(manager.channelCount(std::nullopt), 1);
        QVERIFY(console.contains("🔊 默认设备通道数量: 1"));
    }

    // Device events come for sources that are never listed (a new output's monitor) and for
    // changes that leave the list as it was; every view rebuilds from a publication, so only
    // a list or default that differs is published again, and two events publish it once.
    void publishesAgainOnlyWhatDiffers_data() {
        QTest::addColumn<QString>("change");
        // Counts the publications after the first one, which each row waits for before it changes
        // something.
        QTest::addColumn<int>("publications");
        QTest::newRow("nothing") << "nothing" << 0;
        QTest::newRow("a monitor comes") << "monitor" << 0;
        QTest::newRow("a device renamed") << "rename" << 1;
        QTest::newRow("a device renumbered") << "renumber" << 1;
        QTest::newRow("a device added") << "add" << 1;
        QTest::newRow("another default input") << "default" << 1;
    }

    void publishesAgainOnlyWhatDiffers() {
        QFETCH(QString, change);
        QFETCH(int, publications);
        FakeAudioHardware hardware;
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "a", "A", 2),
                               FakeAudioHardware::makeSource(2, "b", "B", 2)};
        hardware.defaultUid = "a";
        AudioDeviceManager manager(hardware);
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);

        // These branches alter just what the fake would report; the manager learns of it through
        // announceChange. The row "nothing" matches no branch and announces an unchanged state.
        if (change == "monitor") {
            auto monitor = FakeAudioHardware::makeSource(3, "out.monitor", "Monitor of Out", 2);
            monitor.isMonitor = true;
            hardware.sourceList << monitor;
        } else if (change == "rename") {
            hardware.sourceList[1].name = "B2";
        } else if (change == "renumber") {
            // Name and UID stay the same, but the device's index is part of what is published, so
            // a new number is a difference.
            hardware.sourceList[1].index = 7;
        } else if (change == "add") {
            hardware.sourceList << FakeAudioHardware::makeSource(3, "c", "C", 2);
        } else if (change == "default") {
            // The list stays equal here; the changed default alone is enough for a publication.
            hardware.defaultUid = "b";
        }
        // Both events are announced before the event loop runs again, so that they can be answered
        // with one publication.
        hardware.announceChange();
        hardware.announceChange();
        // A wait for the expected count would stop at the first publication and overlook a second
        // one; running the queue dry first makes a surplus visible.
        settle();
        QCOMPARE(changed.count(), 1 + publications);
        QCOMPARE(manager.availableInputDevices().size(), change == "add" ? 3 : 2);
        QCOMPARE(manager.defaultDevice()->id, change == "default" ? "b" : "a");
        if (change == "rename")
            QCOMPARE(manager.device("b")->name, "B2");
    }

    void deviceChangesRefreshEveryLiveManager() {
        FakeAudioHardware hardware;
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "a", "A", 2)};
        AudioDeviceManager first(hardware);
        // Held by pointer so that it can be destroyed in the middle of the test while the first
        // manager lives on.
        auto second = std::make_unique<AudioDeviceManager>(hardware);
        QSignalSpy firstChanged(&first, &AudioDeviceManager::availableInputDevicesChanged);
        QTRY_COMPARE_WITH_TIMEOUT(firstChanged.count(), 1, 20000);
        first.startListening();  // idempotent
        // One start for each manager: the explicit call above added none.
        QCOMPARE(hardware.notificationStarts(), 2);

        hardware.sourceList << FakeAudioHardware::makeSource(2, "b", "B", 2);
        // Destroyed before the announcement: an observer left behind would be called for an object
        // that no longer exists.
        second.reset();  // its observer goes with it
        hardware.announceChange();
        QTRY_COMPARE_WITH_TIMEOUT(firstChanged.count(), 2, 20000);
        QCOMPARE(names(first.availableInputDevices()), (QStringList{"A", "B"}));
    }
};

QTEST_GUILESS_MAIN(TestAudioDeviceManager)
#include "tst_audio_device_manager.moc"
