// Automation steps in one window, the toolbar's state, and automatic clearing on a fake
// clock.
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cmath>

#include "fake_clock.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/automation_ui_action.h"
#include "transcript/toolbar_state.h"
#include "transcript/transcript_scope.h"
#include "transcript_rig.h"

using namespace std::chrono_literals;

namespace {
using Id = std::optional<QUuid>;
using R = TranscriptRig;
using Effect = AutomationUIAction::WindowEffect;

QVariantMap info(const char* action, QVariantMap more = {}) {
    more.insert(QStringLiteral("action"), QString::fromLatin1(action));
    return more;
}
}  // namespace

class TestTranscriptActions : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;

    struct Window {
        explicit Window(TranscriptRig& rig)
            : scope(rig.messages, rig.channels, [&rig] { ++rig.liveTextClears; }) {}
        Effect run(const QVariantMap& userInfo, bool main = true) {
            const auto action = AutomationUIAction::read(userInfo);
            return action ? action->apply(scope, main) : Effect::none;
        }
        TranscriptScope scope;
    };

private slots:
    void fontSteps() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        QList<double> sizes;
        for (int i = 0; i < 3; ++i) {
            window.run(info("decreaseFontSize"));
            sizes << window.scope.fontSize();
        }
        QCOMPARE(sizes, (QList<double>{12, 10, 10}));
        for (int i = 0; i < 20; ++i)
            window.run(info("increaseFontSize"));
        QCOMPARE(window.scope.fontSize(), 40.0);
    }

    void readingTheUserInfo_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("markScope");
        QTest::addColumn<Id>("markChannel");
        QTest::addColumn<bool>("clearScope");
        QTest::addColumn<Id>("target");
        QTest::newRow("no keys: defaults")
            << info("markMessagesRead") << true << true << Id() << true << Id();
        QTest::newRow("wrong types: defaults")
            << info("clearMessages", {{"markReadUseCurrentSelection", "no"},
                                      {"clearUseCurrentSelection", 0},
                                      {"targetChannelId", QVariant::fromValue(R::kA)}})
            << true << true << Id() << true << Id();
        QTest::newRow("ids read in any case")
            << info("selectChannel",
                    {{"markReadUseCurrentSelection", false},
                     {"markReadChannelId", R::kB.toString(QUuid::WithoutBraces).toLower()},
                     {"clearUseCurrentSelection", false},
                     {"targetChannelId", R::kC.toString(QUuid::WithoutBraces).toUpper()}})
            << true << false << Id(R::kB) << false << Id(R::kC);
        QTest::newRow("not a uuid") << info("selectChannel", {{"targetChannelId", "nope"}}) << true
                                    << true << Id() << true << Id();
        QTest::newRow("unknown action") << info("explode") << false << true << Id() << true << Id();
        QTest::newRow("action not a string")
            << QVariantMap{{"action", 3}} << false << true << Id() << true << Id();
        QTest::newRow("no user info") << QVariantMap{} << false << true << Id() << true << Id();
    }

    void readingTheUserInfo() {
        QFETCH(QVariantMap, userInfo);
        QFETCH(bool, valid);
        QFETCH(bool, markScope);
        QFETCH(Id, markChannel);
        QFETCH(bool, clearScope);
        QFETCH(Id, target);
        const auto action = AutomationUIAction::read(userInfo);
        QCOMPARE(action.has_value(), valid);
        if (!action)
            return;
        QCOMPARE(action->markReadUseCurrentSelection, markScope);
        QCOMPARE(action->markReadChannelId, markChannel);
        QCOMPARE(action->clearUseCurrentSelection, clearScope);
        QCOMPARE(action->targetChannelId, target);
    }

    // Marking and clearing by automation: the scope, one channel, or everything.
    void markAndClear_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<QList<int>>("unreadABC");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("liveTextClears");
        const QStringList all{"a", "b", "c", "bare"};
        QTest::newRow("mark without keys: the scope (B)")
            << info("markMessagesRead") << QList<int>{1, 0, 1} << all << 0;
        QTest::newRow("mark false + 'nope': all")
            << info("markMessagesRead",
                    {{"markReadUseCurrentSelection", false}, {"markReadChannelId", "nope"}})
            << QList<int>{0, 0, 0} << all << 0;
        QTest::newRow("mark false + channel C")
            << info("markMessagesRead", {{"markReadUseCurrentSelection", false},
                                         {"markReadChannelId", R::kC.toString()}})
            << QList<int>{1, 1, 0} << all << 0;
        QTest::newRow("clear without keys: the scope (B)")
            << info("clearMessages") << QList<int>{1, 0, 1} << QStringList{"a", "c", "bare"} << 0;
        QTest::newRow("clear false: all known channels and the live text")
            << info("clearMessages", {{"clearUseCurrentSelection", false}}) << QList<int>{0, 0, 0}
            << QStringList{"bare"} << 1;
    }

    void markAndClear() {
        QFETCH(QVariantMap, userInfo);
        QFETCH(QList<int>, unreadABC);
        QFETCH(QStringList, left);
        QFETCH(int, liveTextClears);
        TranscriptRig rig(m_folder);
        rig.add("a", R::kA);
        rig.add("b", R::kB);
        rig.add("c", R::kC);
        rig.add("bare", std::nullopt);
        Window window(rig);
        window.scope.setSelection(std::nullopt, R::kB);
        QCOMPARE(window.run(userInfo), Effect::none);
        QList<int> unread;
        for (const QUuid& id : {R::kA, R::kB, R::kC})
            unread << window.scope.unreadManager().unreadCountForChannel(id);
        QCOMPARE(unread, unreadABC);
        QCOMPARE(rig.texts(), left);
        QCOMPARE(rig.liveTextClears, liveTextClears);
    }

    void selectionSteps_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::newRow("unknown target keeps B, group cleared")
            << info("selectChannel", {{"targetChannelId", QUuid::createUuid().toString()}}) << Id()
            << Id(R::kB);
        QTest::newRow("target C") << info("selectChannel", {{"targetChannelId", R::kC.toString()}})
                                  << Id() << Id(R::kC);
        QTest::newRow("previous") << info("selectPreviousChannel") << Id() << Id(R::kA);
        QTest::newRow("next") << info("selectNextChannel") << Id() << Id(R::kC);
        QTest::newRow("scroll is the list's") << info("scrollMessagesUp") << Id(R::kG) << Id(R::kB);
        QTest::newRow("flash is the engine's") << info("闪烁主屏幕") << Id(R::kG) << Id(R::kB);
    }

    void selectionSteps() {
        QFETCH(QVariantMap, userInfo);
        QFETCH(Id, group);
        QFETCH(Id, channel);
        TranscriptRig rig(m_folder);
        Window window(rig);
        window.scope.setSelection(R::kG, R::kB);
        window.run(userInfo);
        QCOMPARE(window.scope.selectedGroupId(), group);
        QCOMPARE(window.scope.selectedChannelId(), channel);
    }

    void stepsStopAtTheEnds() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        window.scope.setSelection(std::nullopt, R::kC);
        window.run(info("selectNextChannel"));
        QCOMPARE(window.scope.selectedChannelId(), Id(R::kC));
        window.scope.setSelection(std::nullopt, R::kA);
        window.run(info("selectPreviousChannel"));
        QCOMPARE(window.scope.selectedChannelId(), Id(R::kA));
    }

    void noChannelsNoChange() {
        TranscriptRig rig(m_folder);
        rig.channels.setChannels({});
        Window window(rig);
        window.scope.setSelection(R::kG, std::nullopt);
        for (const char* action : {"selectChannel", "selectNextChannel", "selectPreviousChannel"})
            window.run(info(action));
        QCOMPARE(window.scope.selectedGroupId(), Id(R::kG));
        QCOMPARE(window.scope.selectedChannelId(), Id());
    }

    void showAndHideInTheMainWindowOnly() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        QCOMPARE(window.run(info("showWindow"), true), Effect::showMainWindow);
        QCOMPARE(window.run(info("hideWindow"), true), Effect::hideMainWindow);
        QCOMPARE(window.run(info("showWindow"), false), Effect::none);
        QCOMPARE(window.run(info("hideWindow"), false), Effect::none);
    }

    void toolbar() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        const auto state = [&](ToolbarState::Inputs inputs = {}) {
            return ToolbarState::compute(window.scope, inputs);
        };
        QCOMPARE(state().title, QStringLiteral("Murmelot"));
        QVERIFY(!state().newWindowEnabled && !state().iconEditorEnabled);

        // Mark read follows the scope's unread count.
        window.scope.setSelection(std::nullopt, R::kB);
        QVERIFY(!state().markReadEnabled);
        rig.add("b", R::kB);
        QVERIFY(state().markReadEnabled);
        window.scope.markCurrentScopeRead();
        QVERIFY(!state().markReadEnabled);
        rig.add("b2", R::kB);
        QVERIFY(state().markReadEnabled);
        QVERIFY(state().newWindowEnabled && state().iconEditorEnabled);

        // Font buttons at the bounds.
        QVERIFY(state().smallerFontEnabled && state().largerFontEnabled);
        window.scope.decreaseFontSize();
        window.scope.decreaseFontSize();
        QVERIFY(!state().smallerFontEnabled);
        window.scope.setFontSize(40);
        QVERIFY(!state().largerFontEnabled && state().smallerFontEnabled);

        // The missed-keywords button from the first record; settings only with its action.
        QCOMPARE(state().rowButtons().size(), 9);
        ToolbarState::Inputs inputs;
        inputs.missedKeywordCount = 1;
        inputs.hasSettings = true;
        const ToolbarState full = state(inputs);
        QCOMPARE(full.rowButtons().size(), 11);
        QCOMPARE(full.rowButtons().first(), ToolbarState::Button::missedKeywords);
        QCOMPARE(full.rowButtons().last(), ToolbarState::Button::pin);
    }

    // The texts and symbols that follow the shared state.
    void toolbarTexts() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        ToolbarState::Inputs inputs;
        ToolbarState idle = ToolbarState::compute(window.scope, inputs);
        inputs.isListening = true;
        inputs.autoScrollEnabled = false;
        inputs.pinned = true;
        ToolbarState busy = ToolbarState::compute(window.scope, inputs);
        using B = ToolbarState::Button;
        QCOMPARE(idle.symbol(B::startStop), QStringLiteral("play.fill"));
        QCOMPARE(busy.symbol(B::startStop), QStringLiteral("stop.fill"));
        QCOMPARE(idle.help(B::startStop, true), QStringLiteral("Start recognition"));
        QCOMPARE(busy.help(B::startStop, false), QStringLiteral("停止识别"));
        QCOMPARE(idle.help(B::autoScroll, true), QStringLiteral("Auto-scroll: on"));
        QCOMPARE(busy.help(B::autoScroll, false), QStringLiteral("自动滚动：关"));
        QCOMPARE(idle.help(B::pin, false), QStringLiteral("置顶当前窗口"));
        QCOMPARE(busy.help(B::pin, true), QStringLiteral("Unpin Window"));
    }

    void autoClearAgeLimit_data() {
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("limit");
        QTest::newRow("0") << 0.0 << 1.0;
        QTest::newRow("-5") << -5.0 << 1.0;
        QTest::newRow("NaN") << std::nan("") << 1.0;
        QTest::newRow("30") << 30.0 << 30.0;
    }

    void autoClearAgeLimit() {
        QFETCH(double, interval);
        QFETCH(double, limit);
        QCOMPARE(AutoClearPolicy::ageLimitSeconds(interval), limit);
    }

    // Ticks on the fake clock: a message goes on the tick at which it is exactly 30 s old.
    void autoClearTicks() {
        TranscriptRig rig(m_folder);
        FakeClock clock;
        Window window(rig);
        AutoClearPolicy policy(rig.store, clock, rig.messages, window.scope.unreadManager());
        Message old;
        old.text = QStringLiteral("old");
        old.channelId = R::kA;
        old.timestamp = clock.now();
        rig.messages.append(old);

        clock.advance(60s);  // off: nothing happens
        QCOMPARE(rig.messages.count(), 1);
        QCOMPARE(clock.activeTimers(), 0);

        rig.messages.setMessages({});
        old.timestamp = clock.now();
        rig.messages.append(old);
        AutoClearPolicy::kEnabled.write(rig.store, true);
        QCOMPARE(clock.activeTimers(), 1);
        QSignalSpy changed(&rig.messages, &MessageList::messagesChanged);
        clock.advance(29s);
        QCOMPARE(rig.messages.count(), 1);
        QCOMPARE(changed.count(), 0);  // ticks that remove nothing announce nothing
        clock.advance(1s);
        QCOMPARE(rig.messages.count(), 0);
        QCOMPARE(changed.count(), 1);

        AutoClearPolicy::kEnabled.write(rig.store, false);
        QCOMPARE(clock.activeTimers(), 0);
    }

    void autoClearReadOnly() {
        TranscriptRig rig(m_folder);
        FakeClock clock;
        Window window(rig);
        Window other(rig);
        const QDateTime old = clock.now().addSecs(-100);
        for (const auto& [text, channel] : {std::pair{"read here", Id(R::kA)},
                                            {"read elsewhere", Id(R::kB)},
                                            {"unread", Id(R::kC)},
                                            {"bare", Id()}}) {
            Message m;
            m.text = QString::fromUtf8(text);
            m.channelId = channel;
            m.timestamp = old;
            rig.messages.append(m);
        }
        window.scope.markChannelRead(R::kA);
        other.scope.markChannelRead(R::kB);
        // The bare message is not read anywhere it could be: it has no channel.
        QCOMPARE(AutoClearPolicy::removeExpired(rig.messages, window.scope.unreadManager(),
                                                clock.now(), 30, true),
                 1);
        QCOMPARE(rig.texts(), (QStringList{"read elsewhere", "unread", "bare"}));
        QCOMPARE(AutoClearPolicy::removeExpired(rig.messages, window.scope.unreadManager(),
                                                clock.now(), 30, false),
                 3);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptActions)
#include "tst_transcript_actions.moc"
