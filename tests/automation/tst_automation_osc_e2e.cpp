// The road of a spoken cue: a stored quick rule, a partial text from a recogniser, and the
// OSC datagram arriving at a real receiver on loopback through the real clock and queue.
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "automation/automation_manager.h"
#include "fake_midi_backend.h"
#include "platform/console.h"
#include "platform/settings_store.h"

// Nothing between the stored JSON and the socket is replaced here except the MIDI side, which is a
// fake backend. The rule's host and port point back at the test's own receiver.
class TestAutomationOscE2e : public QObject {
    Q_OBJECT

private slots:
    void spokenCueSendsItsOscMessage() {
        QUdpSocket receiver;
        // Port 0 lets the system pick a free port. The bind has to come before the rule is built,
        // because the rule stores receiver.localPort().
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        QList<QByteArray> arrived;
        connect(&receiver, &QUdpSocket::readyRead, this, [&] {
            // readyRead is not emitted again for datagrams left unread, so the loop takes all that
            // are pending. A second, unwanted message would then show in the count.
            while (receiver.hasPendingDatagrams())
                arrived.append(receiver.receiveDatagram().data());
        });

        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        // The operator's rule as an earlier run stored it: one-action form, quick match.
        const QJsonObject rule{
            {QStringLiteral("id"), QStringLiteral("0D6F2A4B-9C1E-4F3A-8B2D-5E7F9A1C3B5D")},
            {QStringLiteral("triggerPhrase"), QStringLiteral("Start recording")},
            {QStringLiteral("actionType"), QStringLiteral("OSC")},
            {QStringLiteral("isEnabled"), true},
            {QStringLiteral("quickMatch"), true},
            {QStringLiteral("oscAddress"), QStringLiteral("cue/7/go")},
            {QStringLiteral("oscHost"), QStringLiteral("localhost")},
            {QStringLiteral("oscPort"), receiver.localPort()},
            {QStringLiteral("midiChannel"), 1},
            {QStringLiteral("midiNote"), 60},
            {QStringLiteral("midiVelocity"), 127},
        };
        // The rule must be in the store before the manager is constructed, since its rule count is
        // checked straight after.
        store.setValue(AutomationManager::kRules.key(),
                       QJsonDocument(QJsonArray{rule}).toJson(QJsonDocument::Compact));

        ConsoleCapture console;
        AutomationManager manager(
            Clock::system(), store,
            std::make_unique<FakeMIDIBackend>(std::make_shared<FakeMIDIBackend::World>()));
        QCOMPARE(manager.rules().size(), 1);

        const QUuid channel = QUuid::createUuid();
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("okay"), channel, false));
        // A quick rule matches on the start of its phrase: "okay" shares nothing with "Start
        // recording", while the trailing "sta" is enough. The final text returns true as well, yet
        // the checks below allow one datagram and one trigger line for the whole utterance.
        QVERIFY(manager.checkRecognizedText(QStringLiteral("okay sta"), channel, false));
        QVERIFY(
            manager.checkRecognizedText(QStringLiteral("Okay, start recording."), channel, true));
        manager.resetUtteranceState();

        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
        // The stored address lacks its leading slash and gains it on sending. "/cue/7/go" is 9
        // bytes, padded with 3 NULs to 12; the empty type tag string "," takes 4 more, giving 16.
        // The length is passed explicitly because the literal contains NULs.
        QCOMPARE(arrived.first(), QByteArray("/cue/7/go\0\0\0,\0\0\0", 16));
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("✅ OSC消息已成功发送: 16 字节")),
                                 10000);
        QCOMPARE(console.count(QStringLiteral("🎯 触发自动化规则")), 1);
    }
};

QTEST_GUILESS_MAIN(TestAutomationOscE2e)
#include "tst_automation_osc_e2e.moc"
