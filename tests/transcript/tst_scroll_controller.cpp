/*
 * Tests the controller that decides when and where the message list scrolls. New messages,
 * removals, live text and the auto-scroll switch lead to delayed requests, while automation
 * notifications are answered at once. The fixture joins a real selection model, a notification
 * centre and a fake clock, and a signal spy collects the requests, so a test moves the clock and
 * then checks what was asked for. Delayed scrolls need the controller to have been told that the
 * list is shown.
 */
#include <QIdentityProxyModel>
#include <QSignalSpy>
#include <QtTest>

#include "automation/automation_manager.h"
#include "transcript/scroll_controller.h"
#include "transcript/selection_message_model.h"
#include "transcript_fixture.h"

using namespace std::chrono_literals;
using Anchor = ScrollRequest::Anchor;

namespace {

// The real selection model over the shared list, and a controller that has been shown.
struct ScrollFixture : TranscriptFixture {
    explicit ScrollFixture(int messageCount = 0, bool show = true)
        : stage(addChannel(QStringLiteral("Stage"))),
          desk(addChannel(QStringLiteral("Desk"))),
          group(addGroup(QStringLiteral("Show"), {stage.id, desk.id})),
          model(messages, channels),
          controller(model, SelectionMessageModel::IdRole, SelectionMessageModel::ChannelIdRole,
                     center, clock),
          requests(&controller, &ScrollController::scrollRequested) {
        // Channels alternate: even rows belong to "Stage" and odd rows to "Desk". Tests that look
        // for a channel's newest message rely on this.
        for (int i = 0; i < messageCount; ++i) {
            append(i % 2 == 0 ? stage.id : desk.id);
        }
        // Showing the list causes a scroll of its own. Letting it run and clearing the spy means
        // tests count only what they cause themselves.
        if (show) {
            controller.shown();
            clock.advance(1s);
            requests.clear();
        }
    }

    QUuid append(const QUuid& channelId) {
        const Message m = message(QStringLiteral("m%1").arg(messages.count()), channelId);
        messages.append(m);
        return m.id;
    }
    // The row must exist, as the result is dereferenced unchecked. The same goes for lastId() on
    // an empty list.
    QUuid idAt(int row) const { return model.messageAt(row)->id; }
    QUuid lastId() const { return idAt(model.rowCount() - 1); }

    // Takes the route automation uses, so the tests cover the controller's subscription and its
    // reading of the user info.
    void post(const QVariantMap& userInfo) {
        center.post(QString::fromLatin1(AutomationManager::kUIActionNotification), {}, userInfo);
    }
    void postAction(const QString& action) { post({{QStringLiteral("action"), action}}); }

    ScrollRequest takeOnly() {
        // With any other count a default request is returned, which lets the caller's comparison
        // fail instead of taking from an empty list. Taking the request out also leaves the spy
        // empty for the next step.
        if (requests.count() != 1) {
            qWarning() << "expected one scroll request, got" << requests.count();
            return {};
        }
        return requests.takeFirst().at(0).value<ScrollRequest>();
    }

    // The order matters: the controller is built from the model and the centre, and the spy from
    // the controller. They are destroyed in reverse, so none outlives what it was built on.
    Channel stage;
    Channel desk;
    Group group;
    NotificationCenter center;
    SelectionMessageModel model;
    ScrollController controller;
    QSignalSpy requests;
};

// Counts how often a row's message id is read through it.
class IdReadCounter : public QIdentityProxyModel {
public:
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == SelectionMessageModel::IdRole)
            ++idReads;
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable because data() is const in the model interface.
    mutable qint64 idReads = 0;
};

// A function instead of braces at the call site, because the commas inside braces would split the
// arguments of QCOMPARE.
ScrollRequest request(const QUuid& id, Anchor anchor, std::chrono::milliseconds duration) {
    return ScrollRequest{id, anchor, duration};
}

}  // namespace

class TestScrollController : public QObject {
    Q_OBJECT

private slots:
    // The spy stores signal arguments as QVariants, for which the type has to be registered before
    // a spy is used.
    void initTestCase() { qRegisterMetaType<ScrollRequest>(); }

    void followsNewMessagesAfterADelay() {
        ScrollFixture f(2);
        const QUuid id = f.append(f.stage.id);
        // The delay for a new message is 100 ms: nothing at 99, the request at 100.
        f.clock.advance(99ms);
        QCOMPARE(f.requests.count(), 0);
        f.clock.advance(1ms);
        QCOMPARE(f.takeOnly(), request(id, Anchor::bottom, 300ms));
        QCOMPARE(f.controller.anchorMessageId(), id);
    }

    // A burst: every delayed scroll aims at the message that was newest when it started,
    // so the last one ends at the newest message.
    void aBurstEndsAtTheNewest() {
        ScrollFixture f;
        const QUuid first = f.append(f.stage.id);
        // The first scroll is due at 100 ms and the second at 150, so the two overlap and both
        // must run.
        f.clock.advance(50ms);
        const QUuid second = f.append(f.desk.id);
        f.clock.advance(1s);
        QCOMPARE(f.requests.count(), 2);
        QCOMPARE(f.requests.at(0).at(0).value<ScrollRequest>().messageId, first);
        QCOMPARE(f.requests.at(1).at(0).value<ScrollRequest>().messageId, second);
        QCOMPARE(f.controller.anchorMessageId(), second);
    }

    // The delayed scrolls of a burst wait on one timer, not one each, and still run one by
    // one in the order of their deadlines; the live text's shorter delay goes first.
    void aBurstWaitsOnOneTimer() {
        ScrollFixture f;
        // Taken as a baseline, since other parts of the fixture may have timers of their own.
        const int timers = f.clock.activeTimers();
        QList<QUuid> ids;
        for (int i = 0; i < 100; ++i)
            ids << f.append(f.stage.id);
        // Set after all the messages, yet due first: live text waits 50 ms and messages 100. Its
        // request is the one without a message id.
        f.controller.setRecognizerState(QStringLiteral("hel"), true);
        QCOMPARE(f.clock.activeTimers(), timers + 1);
        f.clock.advance(1s);
        QCOMPARE(f.requests.count(), 101);
        QCOMPARE(f.requests.at(0).at(0).value<ScrollRequest>().messageId, std::nullopt);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(f.requests.at(i + 1).at(0).value<ScrollRequest>().messageId, ids.at(i));
        // With nothing left to wait for, the timer must be given back.
        QCOMPARE(f.clock.activeTimers(), timers);
    }

    void removalsThatLeaveMessagesScroll() {
        ScrollFixture f(3);
        const QUuid first = f.idAt(0);
        // Two messages go in one removal, and a single scroll to the remaining one is expected.
        f.messages.removeIf([&](const Message& m) { return m.id != first; });
        f.clock.advance(100ms);
        QCOMPARE(f.takeOnly(), request(first, Anchor::bottom, 300ms));

        f.append(f.stage.id);  // its scroll waits, and finds it gone:
        f.messages.clear();    // nothing left, nothing to scroll to
        // The scroll is still pending although its target is gone. It is dropped when it comes
        // due, not when the message is removed.
        QVERIFY(f.controller.hasPendingScrolls());
        QSignalSpy ran(&f.controller, &ScrollController::pendingScrollsRan);
        f.clock.advance(1s);
        QCOMPARE(f.requests.count(), 0);
        // The list, which waits for its own scroll before it speaks, hears that none is left.
        QCOMPARE(ran.count(), 1);
        QVERIFY(!f.controller.hasPendingScrolls());
    }

    void aMessageGoneBeforeItsScrollIsSkipped() {
        ScrollFixture f(1);
        const QUuid id = f.append(f.stage.id);
        f.messages.removeIf([&](const Message& m) { return m.id == id; });
        f.clock.advance(1s);
        // Only the removal's own scroll, to the message that remains.
        QCOMPARE(f.takeOnly().messageId, f.idAt(0));
    }

    void followsTheLiveText() {
        ScrollFixture f(2);
        const std::optional<QUuid> anchor = f.controller.anchorMessageId();
        f.controller.setRecognizerState(QStringLiteral("hel"), true);
        f.clock.advance(49ms);
        QCOMPARE(f.requests.count(), 0);
        f.clock.advance(1ms);
        const ScrollRequest live = f.takeOnly();
        // The outer parentheses keep the commas in the braces from splitting the macro's
        // arguments. The request() helper does not fit, as it takes a message id.
        QCOMPARE(live, ScrollRequest(ScrollRequest{std::nullopt, Anchor::bottom, 200ms}));
        QCOMPARE(live.targetId(), QStringLiteral("temporary-message"));
        // Live text is not a message, so scrolling to it leaves the anchor where automation steps
        // count from.
        QCOMPARE(f.controller.anchorMessageId(), anchor);

        // Not listening, or the text emptied: nothing.
        f.controller.setRecognizerState(QStringLiteral("hello"), false);
        f.controller.setRecognizerState(QString(), true);
        f.clock.advance(1s);
        QCOMPARE(f.requests.count(), 0);
    }

    void theSwitchScrollsWhenTurnedOn() {
        ScrollFixture f(2);
        f.controller.setAutoScrollEnabled(false);
        f.append(f.stage.id);
        f.controller.setRecognizerState(QStringLiteral("hel"), true);
        f.clock.advance(1s);
        QCOMPARE(f.requests.count(), 0);

        // Turning the switch on asks for one scroll to the newest message, after 50 ms. What
        // arrived while it was off is not made up for one by one.
        f.controller.setAutoScrollEnabled(true);
        f.clock.advance(50ms);
        QCOMPARE(f.takeOnly(), request(f.lastId(), Anchor::bottom, 250ms));
    }

    void nothingBeforeTheListIsShown() {
        ScrollFixture f(2, false);
        f.append(f.stage.id);
        f.controller.setRecognizerState(QStringLiteral("hel"), true);
        f.controller.setAutoScrollEnabled(false);
        f.controller.setAutoScrollEnabled(true);
        f.clock.advance(1s);
        QCOMPARE(f.requests.count(), 0);

        // The first scroll has a duration of zero: the list opens at its end instead of moving
        // there.
        f.controller.shown();
        f.clock.advance(100ms);
        QCOMPARE(f.takeOnly(), request(f.lastId(), Anchor::bottom, 0ms));
    }

    void automationSteps_data() {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("anchorRow");  // -1: no anchor yet
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("targetRow");
        // A step is three rows. Without an anchor it counts from the last row, so in a list of 10
        // it goes from 9 to 6.
        QTest::newRow("up without anchor") << 10 << -1 << "scrollMessagesUp" << 6;
        // 1 - 3 = -2 is held at the first row, 0.
        QTest::newRow("up in a list of 2") << 2 << -1 << "scrollMessagesUp" << 0;
        QTest::newRow("up from the anchor") << 10 << 5 << "scrollMessagesUp" << 2;
        // 9 + 3 = 12 is held at the last row, 9.
        QTest::newRow("down at the last") << 10 << -1 << "scrollMessagesDown" << 9;
        QTest::newRow("down from the anchor") << 10 << 2 << "scrollMessagesDown" << 5;
    }

    void automationSteps() {
        QFETCH(int, messages);
        QFETCH(int, anchorRow);
        QFETCH(QString, action);
        QFETCH(int, targetRow);
        // The list is never reported as shown here, so the steps must work without that as well.
        ScrollFixture f(messages, false);
        // With auto-scroll off the steps still run.
        f.controller.setAutoScrollEnabled(false);
        if (anchorRow >= 0) {
            // This is how a test places the anchor. It emits a request too, which is cleared so
            // that takeOnly() finds just the step's own.
            f.controller.scrollToMessage(f.idAt(anchorRow), Anchor::center, 0ms);
            f.requests.clear();
        }
        f.postAction(action);
        // The clock has not moved, so a step's request comes at once and not after a delay.
        QCOMPARE(f.takeOnly(), request(f.idAt(targetRow), Anchor::center, 200ms));
        QCOMPARE(f.controller.automationScrollTick(), 1);
        QCOMPARE(f.controller.currentAnchorIndex(), targetRow);
    }

    void repeatedStepsCountFromTheLastTarget() {
        ScrollFixture f(10);
        f.postAction(QStringLiteral("scrollMessagesUp"));
        f.postAction(QStringLiteral("scrollMessagesUp"));
        QCOMPARE(f.requests.count(), 2);
        // The first step goes from 9 to 6 and the second from 6 to 3: each starts from the target
        // the step before it set.
        QCOMPARE(f.requests.at(1).at(0).value<ScrollRequest>().messageId, f.idAt(3));
        QCOMPARE(f.controller.automationScrollTick(), 2);

        // The anchor's message is gone: counting starts from the last message again.
        const QUuid anchor = f.idAt(3);
        f.messages.removeIf([&](const Message& m) { return m.id == anchor; });
        // Nine messages remain, so the last index is 8.
        QCOMPARE(f.controller.currentAnchorIndex(), 8);
    }

    void scrollToCurrentMessage() {
        ScrollFixture f(6);
        // With auto-scroll off, the requests seen here come from the action alone.
        f.controller.setAutoScrollEnabled(false);

        // A group selected: the last message, at the bottom edge.
        f.model.setSelection(f.group.id, std::nullopt);
        // The model's selection filters the rows while the controller's picks the target, so both
        // have to be set.
        f.controller.setSelection(f.group.id, std::nullopt);
        f.postAction(QStringLiteral("scrollToCurrentMessage"));
        QCOMPARE(f.takeOnly(), request(f.lastId(), Anchor::bottom, 200ms));

        // No selection, one channel selected for the search: its newest message, centred.
        f.model.setSelection(std::nullopt, std::nullopt);
        // The model still lists all six messages. "Stage" has rows 0, 2 and 4, so its newest is
        // row 4 and not the last row.
        f.controller.setSelection(std::nullopt, f.stage.id);
        f.postAction(QStringLiteral("scrollToCurrentMessage"));
        QCOMPARE(f.takeOnly(), request(f.idAt(4), Anchor::center, 200ms));

        // A selected channel without messages here: the last one, at the bottom.
        f.controller.setSelection(std::nullopt, QUuid::createUuid());
        f.postAction(QStringLiteral("scrollToCurrentMessage"));
        QCOMPARE(f.takeOnly(), request(f.lastId(), Anchor::bottom, 200ms));

        f.messages.clear();
        // Gives any delayed scroll time to run before the spy is cleared, so that the last check
        // concerns the action alone.
        f.clock.advance(1s);
        f.requests.clear();
        f.postAction(QStringLiteral("scrollToCurrentMessage"));
        QCOMPARE(f.requests.count(), 0);
    }

    // A burst of messages leaves one delayed scroll per message, each aimed at the message
    // that was newest then. Finding each one's row is a look-up: the ids are read a bounded
    // number of times per row, not once per row for every pending scroll.
    void aBurstOfMessagesFindsEachRowByLookUp_data() {
        QTest::addColumn<bool>("removeFirst");
        QTest::newRow("appended") << false;
        QTest::newRow("one removed before the scrolls run") << true;
    }
    void aBurstOfMessagesFindsEachRowByLookUp() {
        QFETCH(bool, removeFirst);
        ScrollFixture f(10);
        IdReadCounter counter;
        counter.setSourceModel(&f.model);
        // A second controller that reads through the counter. The fixture's own controller also
        // reacts to the burst, but it reads the model directly and so adds nothing to the count.
        ScrollController controller(counter, SelectionMessageModel::IdRole,
                                    SelectionMessageModel::ChannelIdRole, f.center, f.clock);
        controller.shown();
        f.clock.advance(1s);
        QSignalSpy requests(&controller, &ScrollController::scrollRequested);
        constexpr int kBurst = 3000;
        QList<QUuid> ids;
        for (int i = 0; i < kBurst; ++i)
            ids.append(f.append(f.stage.id));
        // Removing the first row moves all the others up by one, so row numbers remembered from
        // the appends would be wrong.
        if (removeFirst) {
            const QUuid first = f.idAt(0);
            f.messages.removeIf([&](const Message& m) { return m.id == first; });
        }
        // Reset after the appends, so that the limit below covers just the run of the pending
        // scrolls.
        counter.idReads = 0;
        f.clock.advance(1s);
        // The removal adds a scroll of its own, after those of the burst.
        QCOMPARE(requests.count(), kBurst + (removeFirst ? 1 : 0));
        QCOMPARE(requests.at(kBurst - 1).at(0).value<ScrollRequest>().messageId,
                 std::optional<QUuid>(ids.last()));
        QCOMPARE(controller.anchorMessageId(), std::optional<QUuid>(f.lastId()));
        // The limit is 3 × 3010 = 9030 reads. Searching 3010 rows anew for each of 3000 scrolls
        // could take some nine million.
        QVERIFY2(counter.idReads <= 3 * (kBurst + 10),
                 qPrintable(QString::number(counter.idReads)));
    }

    void otherNotificationsLeaveTheTick_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::newRow("no user info") << QVariantMap();
        QTest::newRow("no action") << QVariantMap{{"target", "x"}};
        // A value that is not a string must be ignored, not turned into text.
        QTest::newRow("not text") << QVariantMap{{"action", 3}};
        QTest::newRow("unknown") << QVariantMap{{"action", "scrollSideways"}};
        // An action unrelated to scrolling must leave the tick as it is.
        QTest::newRow("another action") << QVariantMap{{"action", "clearMessages"}};
    }

    void otherNotificationsLeaveTheTick() {
        QFETCH(QVariantMap, userInfo);
        ScrollFixture f(5);
        f.post(userInfo);
        // The tick counts the steps carried out, so here it must still be at its starting value.
        QCOMPARE(f.controller.automationScrollTick(), 0);
        QVERIFY(!f.controller.automationScrollAction());
        QCOMPARE(f.requests.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestScrollController)
#include "tst_scroll_controller.moc"
