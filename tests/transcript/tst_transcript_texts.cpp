// The age and clock texts of the message rows, and the profanity mask.
#include <QTest>

#include "transcript/profanity_mask.h"
#include "transcript/relative_timestamp_text.h"

namespace {
// A fixed local afternoon time, so nothing depends on when the tests run. 15:04:05 reads
// differently on a 12-hour and a 24-hour clock, and its single-digit minute and second show
// whether zeros are padded.
const QDateTime kStamp(QDate(2026, 3, 9), QTime(15, 4, 5), Qt::LocalTime);
// The fullwidth asterisk; the mask puts one in place of each masked character, so the text keeps
// its length.
const QString kStar(QChar(0xFF0A));
}  // namespace

class TestTranscriptTexts : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an age with its text in both languages. The ages sit on and just beside the
    // points where the wording changes: 10 s, 60 s, 3600 s and whole hours.
    void relativeTime_data() {
        QTest::addColumn<double>("ageSeconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("0 s") << 0.0 << "A Few Seconds Ago"
                             << "几秒钟前";
        QTest::newRow("9.9 s") << 9.9 << "A Few Seconds Ago"
                               << "几秒钟前";
        QTest::newRow("10 s") << 10.0 << "10 Seconds Ago"
                              << "10秒钟前";
        // Seconds are cut down to a multiple of ten, not rounded: 59.9 gives 50, so "60 Seconds"
        // never shows just before the first minute.
        QTest::newRow("59.9 s cut down") << 59.9 << "50 Seconds Ago"
                                         << "50秒钟前";
        QTest::newRow("60 s") << 60.0 << "1 Minute Ago"
                              << "1分钟前";
        QTest::newRow("61 s") << 61.0 << "1 Minute Ago"
                              << "1分钟前";
        // Whole minutes only: 119 / 60 is 1, which also keeps the English singular.
        QTest::newRow("119 s still one") << 119.0 << "1 Minute Ago"
                                         << "1分钟前";
        QTest::newRow("150 s") << 150.0 << "2 Minutes Ago"
                               << "2分钟前";
        QTest::newRow("3600 s") << 3600.0 << "1 Hour Ago"
                                << "1小时前";
        // 3660 s is 60 whole minutes and 1 more. The minutes part appears only when it is not
        // zero, as the 3600 s and 7200 s rows show.
        QTest::newRow("3660 s") << 3660.0 << "1 Hour 1 Minute Ago"
                                << "1小时1分钟前";
        QTest::newRow("7199 s") << 7199.0 << "1 Hour 59 Minutes Ago"
                                << "1小时59分钟前";
        QTest::newRow("7200 s") << 7200.0 << "2 Hours Ago"
                                << "2小时前";
        QTest::newRow("7380 s") << 7380.0 << "2 Hours 3 Minutes Ago"
                                << "2小时3分钟前";
        // 71 * 60 + 59 = 4319, the last whole minute before the 72-hour limit. Hours are not
        // turned into days.
        QTest::newRow("4319 min joined") << 4319.0 * 60 << "71 Hours 59 Minutes Ago"
                                         << "71小时59分钟前";
    }

    void relativeTime() {
        QFETCH(double, ageSeconds);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // The age becomes whole milliseconds, so 9.9 s is 9900 ms and stays below the 10 s step;
        // addSecs() would drop the fraction.
        const QDateTime reference = kStamp.addMSecs(qRound64(ageSeconds * 1000));
        QCOMPARE(relativeTimestampText(kStamp, reference, true), english);
        QCOMPARE(relativeTimestampText(kStamp, reference, false), chinese);
    }

    // Beyond 72 hours and in the future the row shows when the message was made.
    void relativeTimeFallsBackToTheClock_data() {
        QTest::addColumn<qint64>("ageSeconds");
        // Exactly 72 hours: the limit itself already falls back to the clock.
        QTest::newRow("4320 min") << qint64(4320) * 60;
        QTest::newRow("a year") << qint64(365) * 86400;
        QTest::newRow("future") << qint64(-1);
    }

    void relativeTimeFallsBackToTheClock() {
        QFETCH(qint64, ageSeconds);
        const QDateTime reference = kStamp.addSecs(ageSeconds);
        // The expected text comes from the same default-locale call, so the check holds on any
        // machine. The language flag must make no difference here.
        QCOMPARE(relativeTimestampText(kStamp, reference, true), clockTimeText(kStamp));
        QCOMPARE(relativeTimestampText(kStamp, reference, false), clockTimeText(kStamp));
    }

    // Either date being invalid is enough to give an empty text. QString compares null and empty
    // as equal, so both would pass.
    void invalidDateGivesNothing() {
        QCOMPARE(relativeTimestampText(QDateTime(), kStamp, true), QString());
        QCOMPARE(relativeTimestampText(kStamp, QDateTime(), false), QString());
        QCOMPARE(clockTimeText(QDateTime()), QString());
    }

    void clockText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_US 12-hour") << "en_US"
                                       << "3:04:05 PM";
        QTest::newRow("zh_CN 24-hour") << "zh_CN"
                                       << "15:04:05";
        QTest::newRow("de_DE") << "de_DE"
                               << "15:04:05";
        QTest::newRow("en_GB") << "en_GB"
                               << "15:04:05";
    }

    void clockText() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // The locale is passed in, so the machine's own settings do not decide the result.
        QCOMPARE(clockTimeText(kStamp, QLocale(locale)), expected);
    }

    // No locale may leak a zone name, a date, or a field Qt does not know as a literal.
    void clockTextHoldsOnlyTheTime_data() {
        QTest::addColumn<QString>("locale");
        for (const char* name : {"en_US", "zh_CN", "zh_TW", "zh_HK", "ja_JP", "ko_KR", "fr_FR",
                                 "ar_EG", "hi_IN", "es_MX", "ru_RU"})
            QTest::newRow(name) << name;
    }

    void clockTextHoldsOnlyTheTime() {
        QFETCH(QString, locale);
        const QLocale loc(locale);
        const QString text = clockTimeText(kStamp, loc);
        // B is the CLDR pattern letter for a flexible day period; left in the format, it would
        // come out as a plain letter.
        QVERIFY2(!text.contains(u'B') && !text.contains(u'b'), qPrintable(text));
        QVERIFY2(!text.contains(kStamp.timeZoneAbbreviation()), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("UTC")) && !text.contains(QStringLiteral("GMT")),
                 qPrintable(text));
        // One second later must read differently, which proves that the seconds are shown.
        QVERIFY2(clockTimeText(kStamp.addSecs(1), loc) != text, qPrintable(text));
        QCOMPARE(text, text.trimmed());
        // A 12-hour clock carries the marker that tells afternoon from morning.
        const QString morning = clockTimeText(kStamp.addSecs(-12 * 3600), loc);
        // Twelve hours earlier is 03:04:05. A 24-hour clock differs in its digits, while a 12-hour
        // clock has the same digits and can differ only by its marker.
        QVERIFY2(morning != text, qPrintable(morning + QStringLiteral(" / ") + text));
    }

    void mask_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("capitals inside a sentence") << "What the FUCK is this"
                                                    << "What the " + kStar.repeated(4) + " is this";
        // A listed word is masked also where it only begins a longer one; the rest of that word
        // stays readable.
        QTest::newRow("start of a longer word") << "shitty" << kStar.repeated(4) + "ty";
        // The longest match wins: all 12 letters go, not just the shorter word inside.
        QTest::newRow("longest word whole") << "motherfucker" << kStar.repeated(12);
        QTest::newRow("chinese whole") << "卧槽尼玛" << kStar.repeated(4);
        QTest::newRow("chinese inside text") << "他说傻逼了"
                                             << "他说" + kStar.repeated(2) + "了";
        // Two four-letter words share the middle "s". The one masked first takes it, so "lut" no
        // longer completes the second and stays.
        QTest::newRow("equal lengths overlap: list order")
            << "pisslut" << kStar.repeated(4) + "lut";
        QTest::newRow("every occurrence")
            << "Crap, crap!" << kStar.repeated(4) + ", " + kStar.repeated(4) + "!";
        // Mixed case that equals neither listed spelling is still masked.
        QTest::newRow("letters case: TMD and tmd exact") << "TmD" << kStar.repeated(3);
        QTest::newRow("clean text unchanged") << "turn on the lights"
                                              << "turn on the lights";
    }

    void mask() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(applyProfanityMask(text, true), expected);
        // With masking off, each of these texts must come back unchanged.
        QCOMPARE(applyProfanityMask(text, false), text);
    }

    void maskOfEmptyText() { QCOMPARE(applyProfanityMask(QString(), true), QString()); }

    void plainLatinWord_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("plain");
        QTest::newRow("letters") << "Fuck" << true;
        // A hyphen counts as part of a plain word, while a digit or an accented letter does not.
        QTest::newRow("hyphen") << "a-b" << true;
        QTest::newRow("digit") << "a1" << false;
        QTest::newRow("accented") << "café" << false;
        QTest::newRow("chinese") << "尼玛" << false;
    }

    void plainLatinWord() {
        QFETCH(QString, word);
        QFETCH(bool, plain);
        QCOMPARE(isPlainLatinWord(word), plain);
    }
};

// These texts need no widgets or windows, so the tests run on a QCoreApplication without a
// display.
QTEST_GUILESS_MAIN(TestTranscriptTexts)
#include "tst_transcript_texts.moc"
