#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <optional>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "platform/console.h"
#include "platform/console_condition_line.h"

using namespace std::chrono_literals;

namespace {
// Points the process's standard output at `fd` for the lifetime of the object.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int fd) : m_saved(::dup(STDOUT_FILENO)) {
        Console::flush();
        std::fflush(stdout);
        ::dup2(fd, STDOUT_FILENO);
    }
    ~StdoutRedirect() {
        Console::flush();
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

// Times the console's bursts of repeated lines by `clock` while alive.
class ConsoleClock {
public:
    explicit ConsoleClock(Clock& clock) { Console::setClock(&clock); }
    ~ConsoleClock() { Console::setClock(nullptr); }
};

// One sighting of a peer line: its text, at a time after the start of the test, and the
// kind it folds by (its text when none).
struct Sighting {
    QString text;
    std::chrono::milliseconds at;
    QString kind = {};
};
}  // namespace

Q_DECLARE_METATYPE(QList<Sighting>)

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void linesFromManyThreadsKeepTheirOrder() {
        QTemporaryFile out;
        QVERIFY(out.open());
        ConsoleCapture capture;
        {
            StdoutRedirect redirect(out.handle());
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([t] {
                    for (int i = 0; i < 500; ++i)
                        Console::line(QStringLiteral("ℹ️ t%1 #%2").arg(t).arg(i));
                });
            }
            for (auto& th : threads)
                th.join();
            Console::flush();
        }
        QFile file(out.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2000);
        QCOMPARE(lines, capture.lines());  // stdout and captures agree on one order
        for (int t = 0; t < 4; ++t) {
            int next = 0;
            for (const QString& l : lines)
                if (l.startsWith(QStringLiteral("ℹ️ t%1 ").arg(t)))
                    QCOMPARE(l, QStringLiteral("ℹ️ t%1 #%2").arg(t).arg(next++));
            QCOMPARE(next, 500);
        }
    }

    // A benchmark drops its lines instead of writing gigabytes; captures keep seeing them,
    // and standard output gets them again once the discard ends.
    void discardedLinesSkipStandardOutputOnly_data() {
        QTest::addColumn<bool>("withCapture");
        QTest::newRow("no capture") << false;
        QTest::newRow("capture alive") << true;
    }
    void discardedLinesSkipStandardOutputOnly() {
        QFETCH(bool, withCapture);
        QTemporaryFile out;
        QVERIFY(out.open());
        std::optional<ConsoleCapture> capture;
        if (withCapture)
            capture.emplace();
        const quint64 droppedBefore = ConsoleDiscard::droppedLines();
        {
            StdoutRedirect redirect(out.handle());
            Console::line(QStringLiteral("ℹ️ before"));
            {
                ConsoleDiscard discard;
                std::thread other([] { Console::line(QStringLiteral("ℹ️ other thread")); });
                other.join();
                Console::line(QStringLiteral("ℹ️ dropped"));
            }
            Console::line(QStringLiteral("ℹ️ after"));
            Console::flush();
        }
        QCOMPARE(ConsoleDiscard::droppedLines() - droppedBefore, quint64(2));
        QFile file(out.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("ℹ️ before\nℹ️ after\n"));
        if (withCapture)
            QCOMPARE(
                capture->lines(),
                QStringList({QStringLiteral("ℹ️ before"), QStringLiteral("ℹ️ other thread"),
                             QStringLiteral("ℹ️ dropped"), QStringLiteral("ℹ️ after")}));
    }

    // Lines outside input can repeat at will: the first is printed at once, repeats within a
    // second of each other are counted, and the count follows once a second passes quietly.
    // Nothing else is held back. Each row's texts are its own, so rows share no burst.
    void repeatedPeerLinesAreFolded_data() {
        QTest::addColumn<QList<Sighting>>("sightings");
        QTest::addColumn<QStringList>("printedAtOnce");
        QTest::addColumn<QStringList>("printedInAll");
        const QString a = QStringLiteral("❌ Wendrel Opus decode failed: invalidArgument");
        QTest::newRow("a line seen once")
            << QList<Sighting>{{"❌ once", 0ms}} << QStringList{"❌ once"} << QStringList{"❌ once"};
        QList<Sighting> flood;
        for (int i = 0; i < 20000; ++i)
            flood.append({a, 0ms});
        QTest::newRow("20000 at one moment")
            << flood << QStringList{a} << QStringList{a, a + " (×20000)"};
        QTest::newRow("repeats keep the burst going")
            << QList<Sighting>{{"❌ r", 0ms}, {"❌ r", 900ms}, {"❌ r", 1800ms}} << QStringList{"❌ r"}
            << QStringList{"❌ r", "❌ r (×3)"};
        QTest::newRow("other lines are not held back")
            << QList<Sighting>{{"❌ x", 0ms}, {"❌ x", 100ms}, {"ℹ️ y", 200ms}, {"❌ x", 300ms}}
            << QStringList{"❌ x", "ℹ️ y"} << QStringList{"❌ x", "ℹ️ y", "❌ x (×3)"};
        QTest::newRow("after a quiet second the line is new")
            << QList<Sighting>{{"❌ q", 0ms}, {"❌ q", 1000ms}} << QStringList{"❌ q", "❌ q"}
            << QStringList{"❌ q", "❌ q"};
        QTest::newRow("an ended burst is counted before the next sighting")
            << QList<Sighting>{{"❌ e", 0ms}, {"❌ e", 500ms}, {"❌ e", 2500ms}}
            << QStringList{"❌ e", "❌ e (×2)", "❌ e"} << QStringList{"❌ e", "❌ e (×2)", "❌ e"};
        // The line that comes back after a quiet gap is the first of its new burst: one
        // repeat of it is counted, not lost.
        QTest::newRow("a line back after a quiet gap counts in its new burst")
            << QList<Sighting>{{"❌ g", 0ms}, {"❌ g", 2000ms}, {"❌ g", 2500ms}}
            << QStringList{"❌ g", "❌ g"} << QStringList{"❌ g", "❌ g", "❌ g (×2)"};
        // Lines whose text carries what the peer sent fold by their kind: the count line
        // repeats the last one.
        QList<Sighting> hosts;
        for (int i = 1; i <= 200; ++i)
            hosts.append({QStringLiteral("⚠️ refused host h%1").arg(i), 0ms, "host"});
        QTest::newRow("200 texts of one kind")
            << hosts << QStringList{"⚠️ refused host h1"}
            << QStringList{"⚠️ refused host h1", "⚠️ refused host h200 (×200)"};
        QTest::newRow("kinds fold apart")
            << QList<Sighting>{{"⚠️ cut 10001", 0ms, "cut:a"},
                               {"⚠️ cut 10002", 10ms, "cut:b"},
                               {"⚠️ cut 10003", 20ms, "cut:a"}}
            << QStringList{"⚠️ cut 10001", "⚠️ cut 10002"}
            << QStringList{"⚠️ cut 10001", "⚠️ cut 10002", "⚠️ cut 10003 (×2)"};
        QTest::newRow("a kind's ended burst is counted before its next line")
            << QList<Sighting>{{"❌ k1", 0ms, "k"}, {"❌ k2", 500ms, "k"}, {"❌ k3", 2500ms, "k"}}
            << QStringList{"❌ k1", "❌ k2 (×2)", "❌ k3"} << QStringList{"❌ k1", "❌ k2 (×2)", "❌ k3"};
    }
    void repeatedPeerLinesAreFolded() {
        QFETCH(QList<Sighting>, sightings);
        QFETCH(QStringList, printedAtOnce);
        QFETCH(QStringList, printedInAll);
        FakeClock clock;
        ConsoleClock timing(clock);
        ConsoleCapture capture;
        std::chrono::milliseconds elapsed{0};
        for (const Sighting& sighting : std::as_const(sightings)) {
            clock.advance(sighting.at - elapsed);
            elapsed = sighting.at;
            if (sighting.kind.isEmpty())
                Console::peerLine(sighting.text);
            else
                Console::peerLine(sighting.kind, sighting.text);
        }
        QCOMPARE(capture.lines(), printedAtOnce);
        clock.advance(999ms);
        Console::flush();
        QCOMPARE(capture.lines(), printedAtOnce);
        clock.advance(1ms);
        Console::flush();
        QCOMPARE(capture.lines(), printedInAll);
    }

    // A lasting condition is told when it begins, counted while it lasts, and closed with its
    // count when it ends or changes; each step is a report of a text, or "end".
    void aLastingConditionIsToldOnceWithItsCount_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("once, then over")
            << QStringList{"❌ missing", "end"} << QStringList{"❌ missing"};
        QTest::newRow("five times, then over")
            << QStringList{"❌ missing", "❌ missing", "❌ missing", "❌ missing",
                           "❌ missing", "end",       "end"}
            << QStringList{"❌ missing", "❌ missing (×5)"};
        QTest::newRow("begins afresh after it ended")
            << QStringList{"❌ missing", "❌ missing", "end", "❌ missing"}
            << QStringList{"❌ missing", "❌ missing (×2)", "❌ missing"};
        QTest::newRow("a new text closes the old")
            << QStringList{"❌ at a", "❌ at a", "❌ at b", "❌ at b", "❌ at b"}
            << QStringList{"❌ at a", "❌ at a (×2)", "❌ at b"};
        QTest::newRow("ending nothing says nothing") << QStringList{"end"} << QStringList{};
    }
    void aLastingConditionIsToldOnceWithItsCount() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, lines);
        ConsoleCapture capture;
        ConsoleConditionLine condition;
        for (const QString& step : std::as_const(steps)) {
            if (step == QLatin1String("end"))
                condition.end();
            else
                condition.report(step);
        }
        QCOMPARE(capture.lines(), lines);
    }

    // With no flush to ask for it, the count comes by itself once the burst is over.
    void theCountComesWithoutBeingAskedFor() {
        FakeClock clock;
        ConsoleClock timing(clock);
        ConsoleCapture capture;
        const QString line = QStringLiteral("❌ LAN share client refused: from 192.0.2.7");
        for (int i = 0; i < 939; ++i)
            Console::peerLine(line);
        QCOMPARE(capture.lines(), QStringList{line});
        clock.advance(1s);
        QTRY_COMPARE_WITH_TIMEOUT(capture.lines(), QStringList({line, line + " (×939)"}), 20000);
    }

    // A reader that stops reading (a stuck terminal, a full pipe) must never block the
    // caller; what could not be held is counted and reported once output moves again.
    void blockedOutputNeverBlocksTheCaller() {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        {
            StdoutRedirect redirect(fds[1]);
            const QString line = QStringLiteral("⚠️ ") + QString(1000, QLatin1Char('x'));
            for (int i = 0; i < 10000; ++i)
                Console::line(line);  // ~10 MB into a 64 KiB pipe
            // Reaching this point is the test: a synchronous writer would hang above.
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            QByteArray drained;
            char buffer[65536];
            QDeadlineTimer deadline(60000);
            while (!drained.contains("已丢弃") && !deadline.hasExpired()) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n > 0)
                    drained.append(buffer, n);
                else
                    QThread::msleep(1);
            }
            QVERIFY(drained.contains("⚠️ 控制台输出受阻，已丢弃 "));
            Console::line(QStringLiteral("✅ after"));
            while (!drained.contains("✅ after") && !deadline.hasExpired()) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n > 0)
                    drained.append(buffer, n);
                else
                    QThread::msleep(1);
            }
            QVERIFY(drained.contains("✅ after"));
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // What a file, a peer or a tool wrote reaches the operator's terminal only as text: no
    // sequence it holds is played, and no length of it floods the console.
    void outsideTextIsEscapedAndBounded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        const qsizetype max = Console::kMaxOutsideTextChars;
        const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xA4");  // 🎤, two code units
        QTest::newRow("plain ASCII")
            << QStringLiteral("key.name-1 / path\\x") << QStringLiteral("key.name-1 / path\\x");
        QTest::newRow("Chinese and emoji")
            << QString::fromUtf8("频道一 ") + pair << QString::fromUtf8("频道一 ") + pair;
        QTest::newRow("clear screen and title") << QStringLiteral("a\x1b[2J\x1b]0;owned\x07z")
                                                << QStringLiteral("a\\e[2J\\e]0;owned\\x07z");
        QTest::newRow("line breaks and tab")
            << QStringLiteral("a\nb\r\nc\td") << QStringLiteral("a\\nb\\r\\nc\\td");
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
                             << QStringLiteral("a\\x00b");
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7F");
        QTest::newRow("C1 CSI and NEL")
            << QStringLiteral("\u009b2J\u0085") << QStringLiteral("\\x9B2J\\x85");
        QTest::newRow("bidi override and isolate")
            << QStringLiteral("abc\u202Etxt.exe\u2066x\u2069")
            << QStringLiteral("abc\\u{202E}txt.exe\\u{2066}x\\u{2069}");
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a\\u{2028}b\\u{2029}");
        QTest::newRow("lone surrogates")
            << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00)
            << QStringLiteral("a\uFFFDb\uFFFD");

        QTest::newRow("exactly the bound") << QString(max, u'k') << QString(max, u'k');
        QTest::newRow("one over the bound")
            << QString(max + 1, u'k') << QString(max, u'k') + QStringLiteral("…(+1)");
        QTest::newRow("100,000 characters")
            << QString(100000, u'k')
            << QString(max, u'k') + QStringLiteral("…(+%1)").arg(100000 - max);
        QTest::newRow("escapes before the cut")
            << QStringLiteral("\x1b") + QString(max + 10, u'k')
            << QStringLiteral("\\e") + QString(max - 1, u'k') + QStringLiteral("…(+11)");
        QTest::newRow("a pair across the cut goes whole")
            << QString(max - 1, u'k') + pair + QStringLiteral("tail")
            << QString(max - 1, u'k') + QStringLiteral("…(+6)");
        QTest::newRow("a pair just inside the cut stays")
            << QString(max - 2, u'k') + pair + QStringLiteral("tail")
            << QString(max - 2, u'k') + pair + QStringLiteral("…(+4)");
    }
    void outsideTextIsEscapedAndBounded() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Console::outsideText(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
