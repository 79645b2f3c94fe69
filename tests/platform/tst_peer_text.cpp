/*
 * Checks how PeerText cuts text to a length bound and how Console reports the cuts. A table of
 * texts goes through bounded and is compared exactly, then message and name run under a fake clock
 * while captured console lines are counted. Console holds the clock as shared state, so it is set
 * before the first cut and taken out again on every way out of the test.
 */
#include <QScopeGuard>
#include <QTest>

#include "fake_clock.h"
#include "platform/console.h"
#include "platform/peer_text.h"

using namespace std::chrono_literals;

namespace {
const QString kEmoji = QStringLiteral("\U0001F600");  // one surrogate pair
}  // namespace

class TestPeerText : public QObject {
    Q_OBJECT

private slots:
    // The cut keeps a surrogate pair whole or drops it whole, wherever the bound falls.
    void cutNeverSplitsAPair_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QString>("expected");
        const int bound = int(PeerText::kMaxMessageLength);
        const QString b = QString(bound, QLatin1Char('B'));
        QTest::newRow("the last unit kept is a pair's first half")
            << b.left(bound - 1) + kEmoji << bound << b.left(bound - 1);
        QTest::newRow("the pair ends at the bound")
            << b.left(bound - 2) + kEmoji + QStringLiteral("B") << bound
            << b.left(bound - 2) + kEmoji;
        QTest::newRow("the pair begins right after the bound") << b + kEmoji << bound << b;
        // Five pairs are ten units, and a bound of 5 falls inside the third pair, so two whole
        // pairs (four units) stay.
        QTest::newRow("pairs only, cut inside one")
            << kEmoji.repeated(5) << 5 << kEmoji.repeated(2);
        QTest::newRow("a name cut inside a pair")
            << QStringLiteral("N").repeated(255) + kEmoji << int(PeerText::kMaxNameLength)
            << QStringLiteral("N").repeated(255);
        // One unit plus a pair is exactly 3 units, so nothing is cut.
        QTest::newRow("within the bound")
            << QStringLiteral("a") + kEmoji << 3 << QStringLiteral("a") + kEmoji;
    }
    void cutNeverSplitsAPair() {
        QFETCH(QString, text);
        QFETCH(int, bound);
        QFETCH(QString, expected);
        const QString cut = PeerText::bounded(text, bound, QStringLiteral("测试"));
        QCOMPARE(cut, expected);
        QVERIFY(cut.isValidUtf16());
        QVERIFY(cut.size() <= bound);
    }

    // A peer decides how often texts are cut and how long they were: the console names each
    // burst of cuts from one kind of sender once, with its count.
    void cutsAreToldOncePerBurstOfOneSender() {
        FakeClock clock;
        Console::setClock(&clock);
        // A failing QCOMPARE returns from the function at once; without the guard Console would
        // keep a pointer to the dead local clock.
        const auto restore = qScopeGuard([] { Console::setClock(nullptr); });
        ConsoleCapture console;
        const QString post(PeerText::kMaxMessageLength, QLatin1Char('p'));
        // The texts run from one unit over the bound to 1000 over it, so the longest, 11000 units,
        // is the one the final line names. The clock moves 10 s in all, yet the cuts still count
        // as one burst.
        for (int i = 1; i <= 1000; ++i) {
            PeerText::message(post + QString(i, QLatin1Char('x')), QStringLiteral("客户端"));
            clock.advance(10ms);
        }
        PeerText::name(QString(300, QLatin1Char('n')), QStringLiteral("主机"));
        const QString cut = QStringLiteral("超出上限");
        QCOMPARE(console.count(QStringLiteral("来自客户端") + QStringLiteral("的文本有")), 1);
        QCOMPARE(console.count(QStringLiteral("来自主机")), 1);
        clock.advance(1s);
        Console::flush();
        // The three matches are the first client cut, the host cut, and the client summary that
        // comes out with the flush.
        QCOMPARE(console.count(cut), 3);
        QVERIFY(
            console.lines().contains(QStringLiteral("⚠️ 来自客户端的文本有 11000 "
                                                    "个字符，超出上限，已截断为 10000 "
                                                    "个字符 (×1000)")));
    }
};

QTEST_GUILESS_MAIN(TestPeerText)
#include "tst_peer_text.moc"
