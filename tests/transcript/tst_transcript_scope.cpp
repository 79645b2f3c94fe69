// One window's selection: its header, chevrons, typed input, and what clearing, marking
// and counting its scope touch.
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "transcript/download_banner_fraction.h"
#include "transcript/transcript_scope.h"
#include "transcript_rig.h"

namespace {
using Id = std::optional<QUuid>;
using R = TranscriptRig;
const QUuid kUnknown = QUuid::fromString(QStringLiteral("{00000000-dead-4000-8000-000000000000}"));
}  // namespace

class TestTranscriptScope : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;

    struct Window {
        explicit Window(TranscriptRig& rig)
            : scope(rig.messages, rig.channels, [&rig] { ++rig.liveTextClears; }) {}
        TranscriptScope scope;
    };

private slots:
    void sidebarWidth_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("shown");
        QTest::newRow("default 250") << 250.0 << 280.0;
        QTest::newRow("inside") << 400.0 << 400.0;
        QTest::newRow("1000") << 1000.0 << 560.0;
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << 280.0;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 280.0;
        QTest::newRow("NaN") << std::nan("") << 280.0;
    }

    void sidebarWidth() {
        QFETCH(double, stored);
        QFETCH(double, shown);
        QCOMPARE(TranscriptScope::clampSidebarWidth(stored), shown);
    }

    void bannerFraction_data() {
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("shown");
        QTest::newRow("1.4 full") << 1.4 << 1.0;
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("-0.2 empty") << -0.2 << 0.0;
        QTest::newRow("NaN empty") << std::nan("") << 0.0;
    }

    void bannerFraction() {
        QFETCH(double, reported);
        QFETCH(double, shown);
        QCOMPARE(downloadBannerFraction(reported), shown);
    }

    void header_data() {
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::addColumn<QString>("title");
        QTest::newRow("nothing, though A is active") << Id() << Id() << "";
        QTest::newRow("group wins") << Id(R::kG) << Id(R::kB) << "Band";
        QTest::newRow("unknown group: the channel")
            << Id(kUnknown) << Id(R::kA) << "Stage Left [SL]";
        QTest::newRow("channel without abbreviation") << Id() << Id(R::kB) << "B";
        QTest::newRow("unknown channel") << Id() << Id(kUnknown) << "";
    }

    void header() {
        QFETCH(Id, group);
        QFETCH(Id, channel);
        QFETCH(QString, title);
        TranscriptRig rig(m_folder);
        Window window(rig);
        window.scope.setSelection(group, channel);
        QCOMPARE(window.scope.headerTitle(), title);
    }

    void chevrons_data() {
        QTest::addColumn<int>("channelCount");
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::addColumn<bool>("hasActive");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("one channel") << 1 << Id() << Id(R::kA) << true << false << false;
        QTest::newRow("a group") << 3 << Id(R::kG) << Id(R::kB) << true << false << false;
        QTest::newRow("second of three") << 3 << Id() << Id(R::kB) << true << true << true;
        QTest::newRow("last") << 3 << Id() << Id(R::kC) << true << true << false;
        QTest::newRow("first") << 3 << Id() << Id(R::kA) << true << false << true;
        QTest::newRow("no selection, no active: first")
            << 3 << Id() << Id() << false << false << true;
        QTest::newRow("unknown id") << 3 << Id() << Id(kUnknown) << true << false << false;
    }

    void chevrons() {
        QFETCH(int, channelCount);
        QFETCH(Id, group);
        QFETCH(Id, channel);
        QFETCH(bool, hasActive);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        TranscriptRig rig(m_folder);
        rig.channels.setChannels(rig.channels.channels().mid(0, channelCount));
        rig.channels.setActiveChannelId(hasActive ? Id(R::kA) : Id());
        Window window(rig);
        window.scope.setSelection(group, channel);
        QCOMPARE(window.scope.canStepToPrevious(), previous);
        QCOMPARE(window.scope.canStepToNext(), next);
    }

    void typedInput_data() {
        QTest::addColumn<QList<QUuid>>("groupChannels");
        QTest::addColumn<Id>("active");
        QTest::addColumn<bool>("deleteB");
        QTest::addColumn<Id>("target");
        QTest::newRow("active C in [B, C] → C")
            << QList<QUuid>{R::kB, R::kC} << Id(R::kC) << false << Id(R::kC);
        QTest::newRow("active A outside → first, B")
            << QList<QUuid>{R::kB, R::kC} << Id(R::kA) << false << Id(R::kB);
        QTest::newRow("B deleted → C, the first that exists")
            << QList<QUuid>{R::kB, R::kC} << Id(R::kA) << true << Id(R::kC);
        QTest::newRow("empty group → no channel") << QList<QUuid>{} << Id(R::kA) << false << Id();
    }

    void typedInput() {
        QFETCH(QList<QUuid>, groupChannels);
        QFETCH(Id, active);
        QFETCH(bool, deleteB);
        QFETCH(Id, target);
        TranscriptRig rig(m_folder);
        Group g = rig.channels.groups().first();
        g.channelIds = groupChannels;
        rig.channels.setGroups({g});
        if (deleteB)
            rig.channels.deleteChannel(R::kB);
        rig.channels.setActiveChannelId(active);
        Window window(rig);
        window.scope.setSelection(R::kG, std::nullopt);
        QVERIFY(window.scope.sendManualInput(QStringLiteral("  word\n")));
        QCOMPARE(rig.messages.count(), 1);
        const Message sent = rig.messages.messages().first();
        QCOMPARE(sent.text, QStringLiteral("word"));
        QCOMPARE(sent.channelId, target);
        QVERIFY(sent.isKeyboardInput);
        QVERIFY(sent.detectedKeywords.isEmpty() && !sent.translatedText && !sent.groupId);
    }

    void typedInputWithoutAGroupGoesToTheActiveChannel() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        window.scope.setSelection(kUnknown, std::nullopt);
        QVERIFY(!window.scope.showsManualInput());
        QCOMPARE(window.scope.manualInputChannel(), Id(R::kA));
        QVERIFY(!window.scope.sendManualInput(QStringLiteral(" \n\t ")));
        QVERIFY(rig.messages.isEmpty());
    }

    void inputBarOnlyForAGroupWithTextInput() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        window.scope.setSelection(std::nullopt, R::kB);
        QVERIFY(!window.scope.showsManualInput());
        window.scope.setSelection(R::kG, std::nullopt);
        QVERIFY(window.scope.showsManualInput());
        Group g = rig.channels.groups().first();
        g.textInputEnabled = false;
        rig.channels.setGroups({g});
        QVERIFY(!window.scope.showsManualInput());
    }

    // Which messages clearing the scope removes, and whether the live text goes with them.
    void clearScope_data() {
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::addColumn<Id>("active");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("liveTextClears");
        const QStringList all{"a", "b", "c", "posted into G", "bare"};
        QTest::newRow("group, active outside: its channels, live text kept")
            << Id(R::kG) << Id() << Id(R::kA) << QStringList{"a", "posted into G", "bare"} << 0;
        QTest::newRow("group, active inside: live text cleared")
            << Id(R::kG) << Id() << Id(R::kC) << QStringList{"a", "posted into G", "bare"} << 1;
        QTest::newRow("channel that is not active")
            << Id() << Id(R::kB) << Id(R::kA) << QStringList{"a", "c", "posted into G", "bare"}
            << 0;
        QTest::newRow("channel that is active")
            << Id() << Id(R::kA) << Id(R::kA) << QStringList{"b", "c", "posted into G", "bare"}
            << 1;
        QTest::newRow("nothing selected: the active channel")
            << Id() << Id() << Id(R::kB) << QStringList{"a", "c", "posted into G", "bare"} << 1;
        QTest::newRow("nothing selected, no active: no-op") << Id() << Id() << Id() << all << 0;
        QTest::newRow("unknown group: nothing") << Id(kUnknown) << Id() << Id(R::kA) << all << 0;
    }

    void clearScope() {
        QFETCH(Id, group);
        QFETCH(Id, channel);
        QFETCH(Id, active);
        QFETCH(QStringList, left);
        QFETCH(int, liveTextClears);
        TranscriptRig rig(m_folder);
        rig.channels.setActiveChannelId(active);
        rig.add("a", R::kA);
        rig.add("b", R::kB);
        rig.add("c", R::kC);
        rig.add("posted into G", std::nullopt, R::kG);
        rig.add("bare", std::nullopt);
        Window window(rig);
        window.scope.setSelection(group, channel);
        window.scope.clearMessagesInCurrentScope();
        QCOMPARE(rig.texts(), left);
        QCOMPARE(rig.liveTextClears, liveTextClears);
    }

    void clearAllKeepsChannelLessAndUnknownChannels() {
        TranscriptRig rig(m_folder);
        rig.add("a", R::kA);
        rig.add("old channel", kUnknown);
        rig.add("bare", std::nullopt, R::kG);
        Window window(rig);
        window.scope.clearAllMessages();
        QCOMPARE(rig.texts(), (QStringList{"old channel", "bare"}));
        QCOMPARE(rig.liveTextClears, 1);
    }

    // Marking read and the unread count: per window, scope by scope. A group's scope holds
    // its channels' messages and what was posted into it without a channel, as its list shows
    // them.
    void markAndCount() {
        TranscriptRig rig(m_folder);
        rig.add("a", R::kA);
        rig.add("b", R::kB);
        rig.add("c", R::kC);
        rig.add("posted into G", std::nullopt, R::kG);
        Window window(rig);
        Window other(rig);
        window.scope.setSelection(R::kG, std::nullopt);
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 3);
        QSignalSpy unread(&window.scope, &TranscriptScope::unreadChanged);
        window.scope.markCurrentScopeRead();
        QVERIFY(!unread.isEmpty());
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 0);
        other.scope.setSelection(R::kG, std::nullopt);
        QCOMPARE(other.scope.unreadCountOfCurrentScope(), 3);
        rig.add("c2", R::kC);
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 1);

        window.scope.setSelection(std::nullopt, std::nullopt);  // the active channel A
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 1);
        window.scope.markCurrentScopeRead();
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 0);

        rig.channels.setActiveChannelId(std::nullopt);
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 0);
        window.scope.markCurrentScopeRead();  // no scope: nothing marked
        window.scope.setSelection(std::nullopt, R::kC);
        QCOMPARE(window.scope.unreadCountOfCurrentScope(), 1);

        other.scope.markChannelRead(R::kB);
        QCOMPARE(other.scope.unreadManager().unreadCountForChannel(R::kB), 0);
        QCOMPARE(other.scope.unreadManager().unreadCountForChannel(R::kC), 2);
        QCOMPARE(other.scope.unreadManager().unreadGroupPostCount(R::kG), 1);
        other.scope.markAllRead();
        for (const QUuid& id : {R::kA, R::kB, R::kC})
            QCOMPARE(other.scope.unreadManager().unreadCountForChannel(id), 0);
        QCOMPARE(other.scope.unreadCountOfCurrentScope(), 0);
    }

    void selectChannel_data() {
        QTest::addColumn<Id>("selected");
        QTest::addColumn<Id>("active");
        QTest::addColumn<Id>("target");
        QTest::addColumn<Id>("result");
        QTest::newRow("known target") << Id(R::kA) << Id(R::kA) << Id(R::kC) << Id(R::kC);
        QTest::newRow("unknown target keeps a valid selection")
            << Id(R::kB) << Id(R::kA) << Id(kUnknown) << Id(R::kB);
        QTest::newRow("no valid selection: the active")
            << Id(kUnknown) << Id(R::kC) << Id() << Id(R::kC);
        QTest::newRow("no active: the first") << Id() << Id() << Id() << Id(R::kA);
    }

    void selectChannel() {
        QFETCH(Id, selected);
        QFETCH(Id, active);
        QFETCH(Id, target);
        QFETCH(Id, result);
        TranscriptRig rig(m_folder);
        rig.channels.setActiveChannelId(active);
        Window window(rig);
        window.scope.setSelection(R::kG, selected);
        window.scope.selectChannel(target);
        QCOMPARE(window.scope.selectedGroupId(), Id());
        QCOMPARE(window.scope.selectedChannelId(), result);
    }

    void step_data() {
        QTest::addColumn<Id>("selected");
        QTest::addColumn<int>("offset");
        QTest::addColumn<Id>("result");
        QTest::newRow("previous on the first stays") << Id(R::kA) << -1 << Id(R::kA);
        QTest::newRow("next on the last stays") << Id(R::kC) << 1 << Id(R::kC);
        QTest::newRow("next") << Id(R::kA) << 1 << Id(R::kB);
        QTest::newRow("unknown current starts at 0") << Id(kUnknown) << 1 << Id(R::kB);
    }

    void step() {
        QFETCH(Id, selected);
        QFETCH(int, offset);
        QFETCH(Id, result);
        TranscriptRig rig(m_folder);
        Window window(rig);
        window.scope.setSelection(R::kG, selected);
        window.scope.stepChannel(offset);
        QCOMPARE(window.scope.selectedGroupId(), Id());
        QCOMPARE(window.scope.selectedChannelId(), result);
    }

    void noChannelsNoSelectionChange() {
        TranscriptRig rig(m_folder);
        rig.channels.setChannels({});
        Window window(rig);
        window.scope.setSelection(R::kG, std::nullopt);
        QSignalSpy changed(&window.scope, &TranscriptScope::selectionChanged);
        window.scope.selectChannel(R::kA);
        window.scope.stepChannel(1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(window.scope.selectedGroupId(), Id(R::kG));
    }

    void iconTarget() {
        TranscriptRig rig(m_folder);
        Window window(rig);
        QVERIFY(!window.scope.iconTarget());
        window.scope.setSelection(R::kG, R::kA);
        QCOMPARE(window.scope.iconTarget()->kind, TranscriptScope::IconTarget::Kind::group);
        window.scope.setSelection(std::nullopt, kUnknown);
        QCOMPARE(window.scope.iconTarget()->id, kUnknown);  // not checked against the list
    }
};

QTEST_GUILESS_MAIN(TestTranscriptScope)
#include "tst_transcript_scope.moc"
