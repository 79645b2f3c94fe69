/*
 * Tests the model that holds at most one row: the text being recognised for the active channel.
 * The row depends on the selection, the active channel, the recogniser state, the newest message
 * and the clock. A shared fixture starts with the row visible, and each test then changes some of
 * these inputs and looks at the current row, the row count or the model's signals.
 */
#include <QSignalSpy>
#include <QtTest>

#include "transcript/live_row_state.h"
#include "transcript_fixture.h"

using namespace std::chrono_literals;

namespace {

// Two channels in a group and one outside it; "Stage" is active and hearing "hello there".
struct LiveFixture : TranscriptFixture {
    // Members are initialised in declaration order: the group needs the ids of the first two
    // channels, and the live model comes last, on top of the base fixture's channels and clock.
    // Reordering the fields would break this.
    LiveFixture()
        : stage(addChannel(QStringLiteral("Stage"))),
          desk(addChannel(QStringLiteral("Desk"))),
          lobby(addChannel(QStringLiteral("Lobby"))),
          group(addGroup(QStringLiteral("Show"), {stage.id, desk.id})),
          live(channels, clock) {
        // An active channel and a non-empty text while listening are both needed for the row to
        // show, so every test starts from a visible row.
        channels.setActiveChannelId(stage.id);
        live.setRecognizerState(QStringLiteral("hello there"), true);
    }
    Channel stage;
    Channel desk;
    Channel lobby;
    Group group;
    LiveRowState live;
};

}  // namespace

class TestLiveRowState : public QObject {
    Q_OBJECT

private slots:
    // The row must show only if the recogniser is listening, the text is not empty, the active
    // channel exists and the selection includes it.
    void showsOnlyInScope_data() {
        QTest::addColumn<QString>("selection");  // "none", "group", "desk", "stage"
        QTest::addColumn<QString>("active");     // "stage", "lobby", "unknown"
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");

        QTest::newRow("nothing selected, any channel") << "none"
                                                       << "lobby" << true << "hi" << true;
        QTest::newRow("group holds the active channel") << "group"
                                                        << "stage" << true << "hi" << true;
        // "Lobby" is the channel the fixture leaves out of the group.
        QTest::newRow("channel outside the group") << "group"
                                                   << "lobby" << true << "hi" << false;
        QTest::newRow("the selected channel") << "stage"
                                              << "stage" << true << "hi" << true;
        QTest::newRow("another channel selected") << "desk"
                                                  << "stage" << true << "hi" << false;
        QTest::newRow("not listening") << "none"
                                       << "stage" << false << "hi" << false;
        QTest::newRow("no live text") << "none"
                                      << "stage" << true << "" << false;
        QTest::newRow("active channel gone") << "none"
                                             << "unknown" << true << "hi" << false;
    }

    void showsOnlyInScope() {
        QFETCH(QString, selection);
        QFETCH(QString, active);
        QFETCH(bool, listening);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        LiveFixture f;
        if (selection == "group") {
            // "Desk" is passed although "Stage" is active: if the channel counted, the row would
            // be hidden and the group row of the table would fail.
            f.live.setSelection(f.group.id, f.desk.id);  // the group wins over the channel
        } else if (selection == "desk") {
            f.live.setSelection(std::nullopt, f.desk.id);
        } else if (selection == "stage") {
            f.live.setSelection(std::nullopt, f.stage.id);
        }
        // A random id stands for an active channel that the manager does not know.
        f.channels.setActiveChannelId(active == "stage"   ? f.stage.id
                                      : active == "lobby" ? f.lobby.id
                                                          : QUuid::createUuid());
        f.live.setRecognizerState(text, listening);

        QCOMPARE(f.live.current().has_value(), shown);
        QCOMPARE(f.live.rowCount(), shown ? 1 : 0);
        if (shown) {
            // The row is also read through the model's role, as a view would do, and not just
            // through current().
            const LiveRow row = f.live.index(0).data(LiveRowState::kLiveRowRole).value<LiveRow>();
            QCOMPARE(row.text, text);
            QCOMPARE(row.channel.id, *f.channels.activeChannelId());
        }
    }

    // Live text is hidden while it repeats the newest message. That takes the same channel, the
    // same text once trimmed, and a message younger than 0.8 s.
    void hidesTextThatJustBecameTheNewestMessage_data() {
        QTest::addColumn<QString>("messageText");
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<bool>("sameChannel");
        QTest::addColumn<bool>("shown");
        QTest::newRow("same text, 0.79 s") << " hello there\n" << 790 << true << false;
        // The limit itself is outside the window: at exactly 800 ms the row shows again.
        QTest::newRow("same text, 0.8 s") << "hello there" << 800 << true << true;
        // The comparison is case-sensitive, so this counts as different text.
        QTest::newRow("only case differs") << "Hello There" << 100 << true << true;
        QTest::newRow("other channel's message") << "hello there" << 100 << false << true;
        QTest::newRow("other text") << "hello" << 100 << true << true;
    }

    void hidesTextThatJustBecameTheNewestMessage() {
        QFETCH(QString, messageText);
        QFETCH(int, ageMs);
        QFETCH(bool, sameChannel);
        QFETCH(bool, shown);
        LiveFixture f;
        Message last = f.message(messageText, sameChannel ? f.stage.id : f.desk.id);
        // Dating the message by the fixture's clock makes its age exact, which the 790 and 800 ms
        // rows need.
        last.timestamp = f.clock.now().addMSecs(-ageMs);
        f.live.setLastMessage(last);
        QCOMPARE(f.live.current().has_value(), shown);
    }

    // Nothing else changes after the message is made: the row still comes back once the
    // message is 0.8 s old.
    void returnsWhenTheMessageAges() {
        LiveFixture f;
        Message last = f.message(QStringLiteral("hello there"), f.stage.id);
        last.timestamp = f.clock.now().addMSecs(-300);
        // The spies start once the row exists, so its first insertion is not counted.
        QSignalSpy inserted(&f.live, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&f.live, &QAbstractItemModel::rowsRemoved);
        f.live.setLastMessage(last);
        QCOMPARE(removed.count(), 1);

        // The message was 300 ms old, so this brings it to 799 ms, still hidden. The next
        // millisecond reaches the limit of 800.
        f.clock.advance(499ms);
        QVERIFY(!f.live.current());
        f.clock.advance(1ms);
        QVERIFY(f.live.current());
        QCOMPARE(inserted.count(), 1);
    }

    void followsTheChannelAndTheRecogniser() {
        LiveFixture f;
        QVERIFY(f.live.current());
        QSignalSpy changed(&f.live, &QAbstractItemModel::dataChanged);

        // The row stays and just its text changes, so dataChanged is expected and not a removal
        // with a new insertion.
        f.live.setRecognizerState(QStringLiteral("hello there again"), true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.live.current()->text, QStringLiteral("hello there again"));

        Channel renamed = f.stage;
        renamed.name = QStringLiteral("Main Stage");
        f.channels.updateChannel(renamed);
        // The row must carry the channel as the manager has it now, not a copy from when the row
        // appeared.
        QCOMPARE(f.live.current()->channel.name, QStringLiteral("Main Stage"));

        // Stopping keeps the text in the recogniser, but the row goes.
        f.live.setRecognizerState(QStringLiteral("hello there again"), false);
        QVERIFY(!f.live.current());
        QCOMPARE(f.live.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLiveRowState)
#include "tst_live_row_state.moc"
