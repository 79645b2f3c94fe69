// A MIDI rule made on the automation page against a real MIDI source (a dummy JACK server):
// Learn takes the controller's event, Test Sequence sends the OSC step to a loopback
// receiver, and after Save the same control change fires the rule.
#include <RtMidi.h>

#include <QApplication>
#include <QComboBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "automation/automation_manager.h"
#include "automation/midi_controller.h"
#include "automation/rule_editor_state.h"
#include "automation/ui/action_step_row.h"
#include "automation/ui/automation_page.h"
#include "automation/ui/rule_card.h"
#include "automation/ui/rule_editor_dialog.h"
#include "platform/midi_backend.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"

namespace {

// Setting the index from code does not make a combo box emit activated, which Qt keeps for a
// choice by the user, so the signal is emitted by hand. The index is set first, so a handler that
// reads the box's current entry finds the new one.
void pick(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

}  // namespace

// One test function carries a single rule through its whole life: the editor fills it by Learn and
// by typing, Test Sequence runs it unsaved, Save stores it, and a second control change fires it.
// The loopback receiver counts the datagrams, so each stage leans on the count left by the one
// before.
class TestAutomationMidiE2e : public QObject {
    Q_OBJECT

private slots:
    // When this check fails, Qt Test skips the test function, so nothing is opened on a JACK
    // server that was not set up for the test.
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER"),
                 "run through CTest: the jack fixture names the private server");
    }

    void learnTestSaveAndFire() {
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        QList<QByteArray> arrived;
        connect(&receiver, &QUdpSocket::readyRead, this, [&] {
            // One readyRead may stand for several datagrams, and the signal is not repeated for
            // those left unread, so the queue is emptied on each call.
            while (receiver.hasPendingDatagrams())
                arrived.append(receiver.receiveDatagram().data());
        });

        // The controller exists before the application connects to the sources.
        RtMidiOut controller(RtMidi::UNIX_JACK, "desk");
        controller.openVirtualPort("faders");
        // In the status byte 0xB2 the high half, B, means control change and the low half, 2, is
        // the channel counted from 0, hence channel 3. 0x07 is the controller and 0x64 is 6 * 16 +
        // 4 = 100.
        const std::vector<unsigned char> cc{0xB2, 0x07, 0x64};  // channel 3, controller 7, 100

        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        // The language is fixed before the page is built, because the hint and the card texts
        // compared below are the English ones.
        store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
        AutomationManager manager(Clock::system(), store, MIDIBackend::createDefault());
        NotificationCenter center;
        int listings = 0;
        AutomationPage page(manager, nullptr, store, center, [&listings] {
            ++listings;
            return MIDIController::listInputSources(MIDIBackend::createDefault());
        });
        page.resize(700, 600);
        page.show();

        center.post(QString::fromLatin1(AutomationPageState::kAddNotification));
        QTRY_VERIFY_WITH_TIMEOUT(page.editor() != nullptr, 20000);
        RuleEditorDialog* editor = page.editor();
        RuleEditorState& state = editor->state();

        pick(editor->findChild<QComboBox*>(QStringLiteral("triggerSourcePicker")), 1);
        auto* devices = editor->findChild<QComboBox*>(QStringLiteral("triggerDevicePicker"));
        devices->showPopup();  // lists the sources now
        devices->hidePopup();
        const int desk = devices->findText(QStringLiteral("desk:faders"));
        // findText gives -1 for a missing entry. Index 0 is refused as well, so the device has to
        // stand after the first entry.
        QVERIFY2(desk > 0, qPrintable(QStringLiteral("%1 items").arg(devices->count())));
        pick(devices, desk);
        const QString sourceId = devices->itemData(desk).toString();

        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("learnButton")),
                          Qt::LeftButton);
        // Learning has to be on before the message goes out, since the event is sent only once
        // here and nothing would repeat it for a late listener.
        QVERIFY(state.fields().isMIDILearning);
        controller.sendMessage(&cc);
        QTRY_VERIFY_WITH_TIMEOUT(!state.fields().isMIDILearning, 20000);
        QCOMPARE(state.fields().triggerType, AutomationTriggerType::midi);
        QCOMPARE(state.fields().midiInputDeviceID, sourceId);
        QCOMPARE(state.fields().midiTriggerEventType, AutomationMIDIEventType::controlChange);
        QCOMPARE(state.fields().midiTriggerChannel, QStringLiteral("3"));
        QCOMPARE(state.fields().midiTriggerNote, QStringLiteral("7"));
        QCOMPARE(state.fields().midiTriggerVelocity, QStringLiteral("100"));
        QCOMPARE(state.fields().midiLearnHint, QStringLiteral("MIDI event learned"));

        // One OSC step to the receiver, typed into its row.
        state.addActionStep(AutomationActionType::osc);
        ActionStepRow* row = editor->row(state.actionSequence().first().id);
        auto* address = row->findChild<QLineEdit*>(QStringLiteral("oscAddressField"));
        QTest::keyClicks(address, QStringLiteral("/cue/9/go"));
        auto* port = row->findChild<QLineEdit*>(QStringLiteral("oscPortField"));
        // The field's present text is selected so that the typed digits replace it. The receiver
        // was bound to port 0, which lets the system choose a free port, so the number is known
        // only at run time.
        port->selectAll();
        QTest::keyClicks(port, QString::number(receiver.localPort()));

        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("testSequenceButton")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 20000);
        // An OSC string ends in a null and is padded to a multiple of four: the 9 characters of
        // the address take 12 bytes and the empty type tag "," takes 4, which makes 16. The length
        // is passed because the text would otherwise end at its first null.
        QCOMPARE(arrived.first(), QByteArray("/cue/9/go\0\0\0,\0\0\0", 16));
        QVERIFY(manager.rules().isEmpty());  // a test stores nothing

        auto* save = editor->findChild<QPushButton*>(QStringLiteral("saveButton"));
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page.editor() == nullptr, 20000);
        QCOMPARE(manager.rules().size(), 1);

        controller.sendMessage(&cc);
        // The datagram from Test Sequence is still in the list, so the fired rule shows as a rise
        // from 1 to 2.
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 2, 20000);

        QCOMPARE(page.cards().size(), 1);
        const QStringList texts = page.cards().first()->shownTexts();
        // For a control change the card puts the controller number under Note and the value under
        // Velocity.
        QCOMPARE(texts.at(1), QStringLiteral("CONTROL CHANGE • Channel 3 • Note 7 • Velocity 100"));
        QCOMPARE(texts.at(2), QStringLiteral("Listen on: desk:faders"));
    }
};

QTEST_MAIN(TestAutomationMidiE2e)
#include "tst_automation_midi_e2e.moc"
