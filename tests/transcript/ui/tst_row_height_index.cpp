// The row height index against a plain list of heights, without a window.
#include <QRandomGenerator>
#include <QtTest>
#include <numeric>
#include <vector>

#include "transcript/ui/row_height_index.h"

namespace {

// What the index must agree with: every sum and look-up worked out the slow way.
void verifyAgrees(const RowHeightIndex& index, const std::vector<int>& heights) {
    QCOMPARE(index.count(), int(heights.size()));
    qint64 top = 0;
    for (int row = 0; row < int(heights.size()); ++row) {
        QCOMPARE(index.height(row), heights[size_t(row)]);
        QCOMPARE(index.top(row), top);
        if (heights[size_t(row)] > 0) {
            QCOMPARE(index.rowAt(top), row);
            QCOMPARE(index.rowAt(top + heights[size_t(row)] - 1), row);
        }
        top += heights[size_t(row)];
    }
    QCOMPARE(index.top(index.count()), top);
    QCOMPARE(index.total(), top);
    QCOMPARE(index.rowAt(top), -1);
    QCOMPARE(index.rowAt(-1), -1);
}

}  // namespace

class TestRowHeightIndex : public QObject {
    Q_OBJECT

private slots:
    void emptyHoldsNothing() {
        RowHeightIndex index;
        verifyAgrees(index, {});
        QCOMPARE(index.rowAt(0), -1);
        index.append(0);
        verifyAgrees(index, {0});
        QCOMPARE(index.rowAt(0), -1);  // a row of no height holds no offset
    }

    // Appends, drops from the end, height changes, rows replaced anywhere (near the end and
    // far from it) and whole new sets, mixed at random (the same sequence every run), checked
    // after every step against the slow sums.
    void agreesWithThePlainSums_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("steps");
        QTest::newRow("short runs") << 1u << 400;
        QTest::newRow("long runs") << 7u << 1500;
    }
    void agreesWithThePlainSums() {
        QFETCH(quint32, seed);
        QFETCH(int, steps);
        QRandomGenerator random(seed);
        RowHeightIndex index;
        std::vector<int> heights;
        for (int step = 0; step < steps; ++step) {
            const int choice = random.bounded(22);
            if (choice < 12 || heights.empty()) {
                // Zero heights too: a row not laid out yet.
                const int height = random.bounded(10) == 0 ? 0 : random.bounded(1, 400);
                index.append(height);
                heights.push_back(height);
            } else if (choice < 17) {
                const int row = random.bounded(int(heights.size()));
                const int height = random.bounded(0, 400);
                index.setHeight(row, height);
                heights[size_t(row)] = height;
            } else if (choice < 19) {
                const int keep = random.bounded(int(heights.size()) + 1);
                index.truncate(keep);
                heights.resize(size_t(keep));
            } else if (choice < 21) {
                const int first = random.bounded(int(heights.size()) + 1);
                const int removed = random.bounded(std::min(int(heights.size()) - first, 4) + 1);
                std::vector<int> inserted(size_t(random.bounded(0, 4)));
                for (int& h : inserted)
                    h = random.bounded(0, 400);
                index.replace(first, removed, inserted);
                heights.erase(heights.begin() + first, heights.begin() + first + removed);
                heights.insert(heights.begin() + first, inserted.begin(), inserted.end());
            } else {
                std::vector<int> fresh(size_t(random.bounded(0, 200)));
                for (int& h : fresh)
                    h = random.bounded(0, 400);
                index.assign(fresh);
                heights = fresh;
            }
            verifyAgrees(index, heights);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("at step %1").arg(step)));
        }
    }

    // Sums past the range of an int: a transcript of very tall rows still places its last
    // row below the first.
    void sumsBeyondAnInt() {
        RowHeightIndex index;
        constexpr int kTall = 1'000'000'000;
        for (int i = 0; i < 5; ++i)
            index.append(kTall);
        QCOMPARE(index.total(), qint64(5) * kTall);
        QCOMPARE(index.top(4), qint64(4) * kTall);
        QCOMPARE(index.rowAt(qint64(4) * kTall + 1), 4);
        index.setHeight(0, 1);
        QCOMPARE(index.top(4), qint64(3) * kTall + 1);
    }

    void negativeHeightsCountAsNone() {
        RowHeightIndex index;
        index.append(-5);
        index.append(10);
        index.setHeight(1, -1);
        verifyAgrees(index, {0, 0});
        index.assign({-3, 4});
        verifyAgrees(index, {0, 4});
    }
};

QTEST_GUILESS_MAIN(TestRowHeightIndex)
#include "tst_row_height_index.moc"
