#include <QHash>
#include <QTest>
#include <vector>

#include "network/lan_command_inbox.h"

namespace {

// A "postText" whose text is `text`; posts of equal text length count equal bytes.
LANClientCommand post(const QString& text) {
    LANClientCommand command;
    command.kind = LANClientCommand::kPostText;
    command.groupId = QStringLiteral("group");
    command.text = text;
    return command;
}

// Takes `perTake` commands at a time until none waits; every command taken, in order.
std::vector<LANCommandInbox::Waiting> takeAll(LANCommandInbox& inbox, int perTake) {
    std::vector<LANCommandInbox::Waiting> all;
    while (inbox.waiting() > 0) {
        LANCommandInbox::Taken taken = inbox.take(perTake);
        for (LANCommandInbox::Waiting& waiting : taken.commands)
            all.push_back(std::move(waiting));
        inbox.endTurn();
    }
    return all;
}

// The connections a take names to be read again.
QList<quint64> named(const LANCommandInbox::Taken& taken) {
    return QList<quint64>(taken.resume.cbegin(), taken.resume.cend());
}

}  // namespace

// The commands LAN clients sent, waiting for the main thread: whose command is taken when,
// and when a connection held back by its bounds is read again.
class TestLanCommandInbox : public QObject {
    Q_OBJECT

private slots:
    // The takes serve the connections in turn, one command each, however many a flooder has
    // waiting and however many commands one take hands out: a command posted after a flood
    // of 256 is the second one taken, and each connection's commands keep their order.
    void takesServeTheConnectionsInTurn_data() {
        QTest::addColumn<int>("perTake");
        QTest::addColumn<int>("others");
        QTest::newRow("one per take, one other") << 1 << 1;
        QTest::newRow("one per take, two others") << 1 << 2;
        QTest::newRow("16 per take, one other") << 16 << 1;
        QTest::newRow("16 per take, two others") << 16 << 2;
    }
    void takesServeTheConnectionsInTurn() {
        QFETCH(int, perTake);
        QFETCH(int, others);
        constexpr int kFlood = 256;
        LANCommandInbox inbox({});
        for (int i = 0; i < kFlood; ++i)
            inbox.add(1, 1, post(QStringLiteral("f%1").arg(i)));
        for (int other = 0; other < others; ++other) {
            inbox.add(1, 2 + other, post(QStringLiteral("o%1-0").arg(other)));
            inbox.add(1, 2 + other, post(QStringLiteral("o%1-1").arg(other)));
        }
        QList<quint64> order;
        QHash<quint64, QStringList> texts;
        for (const LANCommandInbox::Waiting& waiting : takeAll(inbox, perTake)) {
            order << waiting.connection;
            texts[waiting.connection] << waiting.command.text;
        }
        // Round one: the flooder, then each other; round two the same; then the flood alone.
        QList<quint64> expected;
        for (int round = 0; round < 2; ++round) {
            expected << 1;
            for (int other = 0; other < others; ++other)
                expected << quint64(2 + other);
        }
        while (expected.size() < order.size())
            expected << 1;
        QCOMPARE(order.size(), kFlood + 2 * others);
        QCOMPARE(order, expected);
        QCOMPARE(texts.value(1).size(), kFlood);
        for (int i = 0; i < kFlood; ++i)
            QCOMPARE(texts.value(1).at(i), QStringLiteral("f%1").arg(i));
        for (int other = 0; other < others; ++other)
            QCOMPARE(texts.value(2 + other), QStringList({QStringLiteral("o%1-0").arg(other),
                                                          QStringLiteral("o%1-1").arg(other)}));
        QCOMPARE(inbox.waitingBytes(), 0);
    }

    // A connection held back at one of its bounds is read again once a take brings it down
    // to half of that bound, not before: what was taken no longer counts, by number and by
    // bytes, for the connection and for all together. The add that reaches the bound is
    // the first to report no room.
    void aHeldConnectionResumesAtHalfItsBound_data() {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("resumed");
        for (const char* bound : {"commands", "bytes", "total"}) {
            QTest::addRow("%s, 3 of 8 taken", bound) << QString::fromLatin1(bound) << 3 << false;
            QTest::addRow("%s, 4 of 8 taken", bound) << QString::fromLatin1(bound) << 4 << true;
        }
    }
    void aHeldConnectionResumesAtHalfItsBound() {
        QFETCH(QString, bound);
        QFETCH(int, taken);
        QFETCH(bool, resumed);
        constexpr int kBound = 8;
        const qint64 size = LANCommandInbox::bytesOf(post(QStringLiteral("p0")));
        LANCommandInbox::Limits limits;
        limits.commands = 1000;
        limits.bytes = 1000 * size;
        limits.bytesTotal = 1000 * size;
        if (bound == "commands")
            limits.commands = kBound;
        else if (bound == "bytes")
            limits.bytes = kBound * size;
        else
            limits.bytesTotal = kBound * size;
        LANCommandInbox inbox(limits);
        for (int i = 0; i < kBound; ++i) {
            const LANCommandInbox::Added added =
                inbox.add(1, 7, post(QStringLiteral("p%1").arg(i)));
            QCOMPARE(added.room, i < kBound - 1);
        }
        QCOMPARE(inbox.waitingBytes(), kBound * size);

        const LANCommandInbox::Taken first = inbox.take(taken);
        QCOMPARE(int(first.commands.size()), taken);
        QCOMPARE(inbox.waiting(), kBound - taken);
        QCOMPARE(inbox.waitingBytes(), (kBound - taken) * size);
        QCOMPARE(named(first), resumed ? QList<quint64>{7} : QList<quint64>{});
        QVERIFY(inbox.endTurn());
        // One more take brings any of them below half: the connection is named then, once.
        const LANCommandInbox::Taken second = inbox.take(1);
        QCOMPARE(named(second), resumed ? QList<quint64>{} : QList<quint64>{7});
    }
};

QTEST_GUILESS_MAIN(TestLanCommandInbox)
#include "tst_lan_command_inbox.moc"
