/*
 * Runs OpenFileLimit::raise() against the real limit of the test process: a row names a starting
 * soft limit, the test sets it, raises it and reads the result back with getrlimit. QtTest calls
 * init() and cleanup() around each data row, so m_original holds the limits found before that row.
 * The slot count is read after raise(), because it has to follow the new limit.
 */
#include <sys/resource.h>

#include <QTest>
#include <algorithm>

#include "app/open_file_limit.h"
#include "network/connection_slots.h"

// The soft limit of open files as the start-up leaves it, and the slots the listeners then
// get. Each case sets this process's soft limit and puts the original back.
class TestOpenFileLimit : public QObject {
    Q_OBJECT

private slots:
    void init() { QCOMPARE(::getrlimit(RLIMIT_NOFILE, &m_original), 0); }
    void cleanup() { ::setrlimit(RLIMIT_NOFILE, &m_original); }

    void raisesTheSoftLimitOnce_data() {
        // A number, or a word worked out in the test, since the ceiling depends on the machine's
        // hard limit.
        QTest::addColumn<QString>("start");  // the soft limit before
        QTest::addColumn<QString>("after");
        QTest::newRow("a default session's 1024") << "1024"
                                                  << "raised";
        QTest::newRow("a low 256") << "256"
                                   << "raised";
        QTest::newRow("already at the ceiling") << "ceiling"
                                                << "unchanged";
        QTest::newRow("above the ceiling") << "above"
                                           << "unchanged";
    }
    void raisesTheSoftLimitOnce() {
        QFETCH(QString, start);
        QFETCH(QString, after);
        const rlim_t hard = m_original.rlim_max;
        // The soft limit cannot pass the hard one, so a hard limit below kCeiling becomes the
        // ceiling.
        const rlim_t ceiling = std::min(hard, OpenFileLimit::kCeiling);
        rlimit limit = m_original;
        if (start == "ceiling") {
            limit.rlim_cur = ceiling;
        } else if (start == "above") {
            // RLIM_INFINITY means no limit, so it is tested apart from the numeric comparison.
            if (hard != RLIM_INFINITY && hard <= OpenFileLimit::kCeiling)
                QSKIP("the hard limit leaves no room above the ceiling");
            limit.rlim_cur = OpenFileLimit::kCeiling + 1;
        } else {
            // setrlimit refuses a soft limit above the hard one. With a hard limit of 512, the
            // 1024 row starts at 512, already its ceiling, and still passes.
            limit.rlim_cur = std::min<rlim_t>(start.toULongLong(), hard);
        }
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        // Kept because getrlimit overwrites limit below.
        const rlim_t before = limit.rlim_cur;

        QCOMPARE(OpenFileLimit::raise(), std::optional<QString>());
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // A soft limit above the ceiling is expected to stay, not to be lowered. The slots follow
        // from this value: 2048 / 8 gives 256, while 256 / 8 = 32 is lifted to 64.
        const rlim_t expected = after == "raised" ? ceiling : before;
        QCOMPARE(quint64(limit.rlim_cur), quint64(expected));
        QCOMPARE(quint64(limit.rlim_max), quint64(hard));
        // The listeners size their slots from the raised limit.
        QCOMPARE(ConnectionSlots::forThisMachine(),
                 int(std::clamp<rlim_t>(expected / 8, 64, 4096)));
        // Raising again changes nothing.
        QCOMPARE(OpenFileLimit::raise(), std::optional<QString>());
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(quint64(limit.rlim_cur), quint64(expected));
    }

private:
    rlimit m_original{};
};

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "tst_open_file_limit.moc"
