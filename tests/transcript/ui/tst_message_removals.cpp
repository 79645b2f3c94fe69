// Messages leaving a shown list by every road they take (clearing a channel, a group or all,
// auto-clear, read-only auto-clear, a channel deleted from a shown group), in one block or
// from channels that took turns: the right rows stay, the model tells its views once or a
// few times (never once per gap), and the row the reader looks at stays where it is.
#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "app/app_services.h"
#include "message_list_fixture.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "model/unread_message_manager.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/selection_message_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/message_bubble_delegate.h"

using namespace std::chrono_literals;

namespace {

constexpr int kMessages = 2000;
constexpr int kDeadlineMs = 20000;
// What one removal may tell the views at most, however many places its rows went from.
constexpr int kMostAnnouncements = 8;

struct RemovalFixture : MessageListFixture {
    // Channels A and B, the group "Stage" holding A only, the group "Both" holding A and B,
    // and kMessages messages. A and B take turns, every tenth message without a channel
    // ("turns"); or A's come first, in one block, and B's after them, every tenth of those
    // without a channel ("blocks"). The older half is a minute old.
    explicit RemovalFixture(const QString& layout)
        : a(addChannel(QStringLiteral("A"))), b(addChannel(QStringLiteral("B"))) {
        Group stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage");
        stage.channelIds = {a.id};
        services->channelManager().addGroup(stage);
        stageGroup = stage.id;
        Group both;
        both.id = QUuid::createUuid();
        both.name = QStringLiteral("Both");
        both.channelIds = {a.id, b.id};
        services->channelManager().addGroup(both);
        bothGroup = both.id;
        QList<Message> list;
        for (int i = 0; i < kMessages; ++i) {
            Message m;
            m.text = QStringLiteral("row %1 of the show, stand by for the next cue").arg(i);
            m.timestamp = rig.clock.now().addSecs(i < kMessages / 2 ? -60 : 0);
            const bool turns = layout == QLatin1String("turns");
            if (i % 10 != 9 || (!turns && i < kMessages / 2))
                m.channelId = (turns ? i % 2 == 0 : i < kMessages / 2) ? a.id : b.id;
            list << m;
        }
        services->messages().setMessages(list);
    }

    // The message at the top of the view and how far it reaches above it.
    std::pair<QUuid, int> topRow() const {
        const QModelIndex index = view->indexAt(QPoint(1, 0));
        return {index.data(SelectionMessageModel::IdRole).toUuid(), -view->visualRect(index).top()};
    }
    void settleFrames() {
        for (int frame = 0; frame < 3; ++frame) {
            view->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
    QStringList shownTexts() const {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->messageAt(row)->text;
        return texts;
    }

    Channel a;
    Channel b;
    QUuid stageGroup;
    QUuid bothGroup;
};

}  // namespace

class TestMessageRemovals : public QObject {
    Q_OBJECT

private slots:
    void removalsKeepTheRightRowsAndTheReadersRow_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("removal");
        QTest::newRow("one channel, one block") << "blocks"
                                                << "clear channel";
        QTest::newRow("one channel, channels taking turns") << "turns"
                                                            << "clear channel";
        QTest::newRow("one group, channels taking turns") << "turns"
                                                          << "clear group";
        QTest::newRow("all, channels taking turns") << "turns"
                                                    << "clear all";
        QTest::newRow("auto-clear, channels taking turns") << "turns"
                                                           << "auto-clear";
        QTest::newRow("read-only auto-clear, channels taking turns") << "turns"
                                                                     << "read-only auto-clear";
        QTest::newRow("a shown group's channel deleted, channels taking turns")
            << "turns"
            << "channel deleted";
    }
    void removalsKeepTheRightRowsAndTheReadersRow() {
        QFETCH(QString, layout);
        QFETCH(QString, removal);
        RemovalFixture f(layout);
        ChannelManager& channels = f.services->channelManager();
        MessageList& list = f.services->messages();
        // Another window clears; this one shows everything (a group for the deletion).
        TranscriptScope scope(list, channels, [] {});
        const bool deletion = removal == QLatin1String("channel deleted");
        if (deletion)
            f.model->setSelection(f.bothGroup, std::nullopt);
        f.view->setAutoScrollEnabled(false);
        const QDateTime now = f.rig.clock.now();
        const bool readOnly = removal == QLatin1String("read-only auto-clear");
        if (readOnly)
            scope.markChannelRead(f.a.id);

        const auto goes = [&](const Message& m) {
            const bool old = m.timestamp <= now.addSecs(-30);
            if (removal == QLatin1String("clear all"))
                return m.channelId.has_value();
            if (removal == QLatin1String("auto-clear"))
                return old;
            if (readOnly)
                return old && m.channelId == f.a.id;
            return m.channelId == f.a.id;
        };
        // The reader looks at a row three quarters down that stays, 5 px of it above the view.
        QStringList expected;
        QUuid readerRow;
        for (int row = 0; row < f.model->rowCount(); ++row) {
            const Message& m = *f.model->messageAt(row);
            if (goes(m))
                continue;
            expected << m.text;
            if (readerRow.isNull() && row >= f.model->rowCount() * 3 / 4)
                readerRow = m.id;
        }
        QVERIFY(!readerRow.isNull());
        QVERIFY(expected.size() < f.model->rowCount());
        f.settleFrames();
        f.view->scrollTo(f.view->rowIndex(readerRow.toString(QUuid::WithoutBraces)),
                         QAbstractItemView::PositionAtTop);
        f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->value() + 5);
        f.settleFrames();
        const std::pair<QUuid, int> before = f.topRow();
        QCOMPARE(before.first, readerRow);
        QCOMPARE(before.second, 5);

        QAbstractItemModelTester modelTester(f.model.get());
        QAbstractItemModelTester rowsTester(f.view->model());
        QSignalSpy removed(f.model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(f.model.get(), &QAbstractItemModel::modelReset);
        const quint64 asked = f.view->bubbleDelegate().sizeHintsGiven();
        if (removal == QLatin1String("clear channel")) {
            scope.setSelection(std::nullopt, f.a.id);
            scope.clearMessagesInCurrentScope();
        } else if (removal == QLatin1String("clear group")) {
            scope.setSelection(f.stageGroup, std::nullopt);
            scope.clearMessagesInCurrentScope();
        } else if (removal == QLatin1String("clear all")) {
            scope.clearAllMessages();
        } else if (deletion) {
            channels.deleteChannel(f.a.id);
        } else {
            AutoClearPolicy::removeExpired(list, scope.unreadManager(), now, 30, readOnly);
        }

        QCOMPARE(f.shownTexts(), expected);
        // Told once per place rows went from, up to a few places; beyond that once.
        QVERIFY2(removed.count() + reset.count() >= 1, "the removal was not announced");
        QVERIFY2(removed.count() + reset.count() <= kMostAnnouncements,
                 qPrintable(QStringLiteral("%1 removals and %2 resets announced")
                                .arg(removed.count())
                                .arg(reset.count())));
        // The rows that stayed keep their heights: only rows coming into view are measured.
        f.settleFrames();
        const quint64 measured = f.view->bubbleDelegate().sizeHintsGiven() - asked;
        QVERIFY2(measured < 200, qPrintable(QStringLiteral("%1 heights asked").arg(measured)));
        const std::pair<QUuid, int> after = f.topRow();
        QCOMPARE(after.first, before.first);
        QCOMPARE(after.second, before.second);
        // The sidebar's counts, kept change by change, still match a count over the list.
        const UnreadMessageManager& unread = scope.unreadManager();
        for (const QUuid& channel : {f.a.id, f.b.id})
            QCOMPARE(unread.unreadCountForChannel(channel),
                     unread.unreadCountForChannel(list.messageValues(), channel));
    }

    // A block of rows that goes where the reader looks moves none of the rows that stay and
    // the reader sees: the reader's row (the one at the top of the view) stays where it is, or,
    // when it went, the first row after it that stayed; the rows after the block do not jump
    // up by its height. Only a row that was out of view below takes the reader's row's place
    // (the reader is not sent to rows far above), and with no row left after the block the
    // list shows its end. The block starts at the reader's row, runs into it or through it,
    // lies just below or just above it; it goes alone (removed rows) or with rows from many
    // other places (the list resets); the reader's row is at the top edge or cut by it.
    void theRowsAroundABlockThatGoesStayWhereTheyAre_data() {
        QTest::addColumn<int>("from");  // the block, from the reader's row
        QTest::addColumn<int>("to");    // (exclusive)
        QTest::addColumn<bool>("many");
        QTest::addColumn<int>("cut");
        const struct {
            const char* name;
            int from;
            int to;
        } blocks[] = {{"from the reader's row", 0, 3},
                      {"the reader's row alone", 0, 1},
                      {"into the reader's row", -3, 1},
                      {"through the reader's row", -3, 3},
                      {"just below the reader's row", 1, 4},
                      {"just above the reader's row", -3, 0},
                      {"from the reader's row past the view", 0, 60},
                      {"from the reader's row to the end", 0, kMessages}};
        for (const auto& block : blocks) {
            for (const bool many : {false, true}) {
                for (const int cut : {0, 5}) {
                    QTest::addRow("%s%s, %d px above the view", block.name,
                                  many ? ", with many places" : "", cut)
                        << block.from << block.to << many << cut;
                }
            }
        }
    }
    void theRowsAroundABlockThatGoesStayWhereTheyAre() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, many);
        QFETCH(int, cut);
        constexpr int kReader = kMessages * 3 / 4;
        MessageListFixture f;
        const Channel kept = f.addChannel(QStringLiteral("Kept"));
        const Channel cleared = f.addChannel(QStringLiteral("Cleared"));
        const auto goes = [&](int i) {
            const int offset = i - kReader;
            // Many places: every other row of a stretch well above the view as well.
            return (offset >= from && offset < to) ||
                   (many && offset >= -400 && offset < -300 && offset % 2 == 0);
        };
        QList<Message> list;
        for (int i = 0; i < kMessages; ++i) {
            Message m;
            m.text = QStringLiteral("row %1 of the show").arg(i);
            m.channelId = goes(i) ? cleared.id : kept.id;
            m.timestamp = f.rig.clock.now();
            list << m;
        }
        f.services->messages().setMessages(list);
        f.view->setAutoScrollEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(f.view->verticalScrollBar()->maximum() > 0, kDeadlineMs);
        const auto settleFrames = [&] {
            for (int frame = 0; frame < 3; ++frame) {
                f.view->viewport()->repaint();
                QCoreApplication::processEvents();
            }
        };
        // The reader's row at the top, `cut` px of it above the view.
        f.view->scrollTo(f.view->model()->index(kReader, 0), QAbstractItemView::PositionAtTop);
        f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->value() + cut);
        settleFrames();
        QCOMPARE(f.view->indexAt(QPoint(1, 0)).row(), kReader);
        // The row that holds the reader's place: the reader's, or the first after it that stays.
        int holder = kReader;
        while (holder < kMessages && goes(holder))
            ++holder;
        const auto rectOf = [&](int row) {
            return f.view->visualRect(
                f.view->rowIndex(list.at(row).id.toString(QUuid::WithoutBraces)));
        };
        const int page = f.view->viewport()->height();
        const QRect before = holder < kMessages ? rectOf(holder) : QRect();
        // Where it is to be: where it was, or in the reader's row's place.
        const QRect expected =
            before.top() < page ? before : QRect(0, -cut, before.width(), before.height());

        QSignalSpy reset(f.model.get(), &QAbstractItemModel::modelReset);
        f.services->messages().removeIf(
            [&](const Message& m) { return m.channelId == cleared.id; });
        QCOMPARE(reset.count(), many ? 1 : 0);

        QScrollBar* bar = f.view->verticalScrollBar();
        for (int pass = 0; pass < 2; ++pass) {
            if (holder < kMessages) {
                QCOMPARE(rectOf(holder), expected);
            } else {
                QCOMPARE(bar->value(), bar->maximum());
                const QRect newest = rectOf(kReader + from - 1);
                QCOMPARE(newest.top() + newest.height(), page);
            }
            settleFrames();
        }
    }
};

QTEST_MAIN(TestMessageRemovals)
#include "tst_message_removals.moc"
