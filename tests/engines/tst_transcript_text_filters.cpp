/*
 * Checks a set of free functions that turn raw speech-to-text output into clean text, by comparing
 * their results with fixed expected strings, flags and counts. Most cases are table driven: a slot
 * whose name ends in _data fills rows, and Qt Test then runs the slot of the same base name once
 * per row. The remaining slots compare literals directly. Inputs are built in place and the class
 * has no fields, so no test depends on another having run first. The rows mark where a rule starts
 * and stops applying, so a changed threshold or match order in the filters shows up as a named row
 * failing.
 */
#include <QTest>

#include "engines/transcript_text_filters.h"

// Qt Test finds the tests through the meta-object, so a new private slot here becomes a test
// without being registered. A slot ending in _data is not run as a test itself. Its column names
// and types must match the QFETCH calls in its partner, since QFETCH looks a column up by variable
// name at run time.
class TestTranscriptTextFilters : public QObject {
    Q_OBJECT

private slots:
    void cleaning_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank token alone") << QStringLiteral("[BLANK_AUDIO]") << QString();
        QTest::newRow("blank token lower case")
            << QStringLiteral("[blank_audio] hello") << QStringLiteral("hello");
        // Removing a token from the middle leaves a space on each side of it, so this row also
        // needs the leftover run to shrink to a single space.
        QTest::newRow("silence and no speech")
            << QStringLiteral("[SILENCE] 开始 [no speech] 演出") << QStringLiteral("开始 演出");
        // Both ASCII and full-width parentheses count as sound descriptions.
        QTest::newRow("sound descriptions")
            << QStringLiteral("(音乐) 你好（笑）") << QStringLiteral("你好");
        // An opening parenthesis pairs with the first closing one, not the balanced one. "(a (b)"
        // is removed, and " c)" is trimmed to "c)".
        QTest::newRow("nested parentheses") << QStringLiteral("(a (b) c)") << QStringLiteral("c)");
        QTest::newRow("chinese credit") << QStringLiteral("感谢观看") << QString();
        QTest::newRow("english credit") << QStringLiteral("Thank you for watching!") << QString();
        QTest::newRow("subtitle site")
            << QStringLiteral("Subtitles by the Amara.org community") << QString();
        QTest::newRow("emoticon") << QStringLiteral("^_^") << QString();
        QTest::newRow("XD") << QStringLiteral("XD") << QString();
        // Guards the short-Latin case: "XD" is dropped as an emoticon, but an equally short real
        // word must survive.
        QTest::newRow("OK passes") << QStringLiteral("OK") << QStringLiteral("OK");
        QTest::newRow("three exclamation marks") << QStringLiteral("!!!") << QString();
        // The same "XP" prefix is dropped with two Han characters after it and kept with four, so
        // the amount of real text decides. The outcome for three is not fixed by these rows.
        QTest::newRow("xp with two han") << QStringLiteral("XP你好") << QString();
        QTest::newRow("xp with four han")
            << QStringLiteral("XP你好世界") << QStringLiteral("XP你好世界");
        QTest::newRow("kaomoji") << QStringLiteral("(´∀｀)ノ♪") << QString();
        // Symbol-only text is dropped when short, as with "!!!" above, but 21 symbols come through
        // unchanged, so the rule has an upper length limit.
        QTest::newRow("21 symbols pass")
            << QStringLiteral("!!!!!!!!!!!!!!!!!!!!!") << QStringLiteral("!!!!!!!!!!!!!!!!!!!!!");
        QTest::newRow("whitespace collapses")
            << QStringLiteral("  灯光\n\t准备   好  ") << QStringLiteral("灯光 准备 好");
        QTest::newRow("empty") << QString() << QString();
    }
    void cleaning() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(cleanTranscript(input), expected);
    }

    // Credit phrases empty a short text, but in a long one they may be real speech and must stay.
    // Bracket removal has no such length limit at this size, so the trailing "(笑)" still goes.
    void longTextKeepsCreditWordsAndLosesBrackets() {
        const QString text =
            QStringLiteral("感谢观看") + QString(53, QChar(u'好')) + QStringLiteral("(笑)");
        // Confirms the length the case relies on: 4 credit characters + 53 filler + 3 for the
        // bracket = 60. Editing the literals without keeping this sum would test a different side
        // of the limit.
        QCOMPARE(text.size(), 60);
        QCOMPARE(cleanTranscript(text), QStringLiteral("感谢观看") + QString(53, QChar(u'好')));
    }

    void modelTags_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tags") << QStringLiteral("<|zh|><|NEUTRAL|><|Speech|>你好")
                              << QStringLiteral("你好");
        // A tag is replaced by nothing, not by a space, so the text on either side of it closes
        // up.
        QTest::newRow("joins neighbours")
            << QStringLiteral("stand<|x|>by") << QStringLiteral("standby");
        // A tag needs at least one character between its bars, so "<||>" is ordinary text.
        QTest::newRow("empty bars stay")
            << QStringLiteral("a <||> b") << QStringLiteral("a <||> b");
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
    }
    void modelTags() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(stripModelTags(input), expected);
    }

    // Runs tag stripping and transcript cleaning together: the language tag, the blank token and
    // the parenthesised sound all go, along with the spaces between them.
    void taggedCleaning() {
        QCOMPARE(cleanTaggedTranscript(QStringLiteral("<|en|> [BLANK_AUDIO] (applause) go")),
                 QStringLiteral("go"));
    }

    void toolLogLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isLog");
        QTest::newRow("init state") << QStringLiteral("whisper_init_state: kv self size") << true;
        QTest::newRow("system info") << QStringLiteral("system_info: n_threads = 4") << true;
        QTest::newRow("ggml") << QStringLiteral("GGML_METAL: loaded") << true;
        // The timings marker counts even when other text comes before it on the line.
        QTest::newRow("timings inside") << QStringLiteral("x whisper_print_timings: y") << true;
        QTest::newRow("main processing") << QStringLiteral("main: processing 'a.wav'") << true;
        QTest::newRow("main samples") << QStringLiteral("main: 16000 samples, 1.0 sec") << true;
        // A "main:" prefix alone does not make a log line. The two rows above also carry
        // "processing" or a sample count, which this one lacks.
        QTest::newRow("main done") << QStringLiteral("main: done") << false;
        QTest::newRow("speech") << QStringLiteral("灯光准备") << false;
    }
    void toolLogLines() {
        QFETCH(QString, line);
        QFETCH(bool, isLog);
        QCOMPARE(isToolLogLine(line), isLog);
    }

    void toolOutput() {
        // Log lines and the empty line drop out, colour codes vanish, and what is left, "standby
        // lights" and "go", is joined by one space. The CRLF ending and the trailing U+2028 line
        // separator must leave nothing behind.
        const QString output = QStringLiteral(
            "whisper_init_state: ready\n\x1b[1;32mstandby\x1b[0m lights\r\n"
            "system_info: avx\n\nmain: processing x.wav\n  go\u2028");
        QCOMPARE(stripANSIEscapes(output), QStringLiteral("standby lights go"));
        QCOMPARE(stripANSIEscapes(QStringLiteral("main: done")), QStringLiteral("main: done"));
    }

    void punctuation() {
        QCOMPARE(stripPunctuation(QStringLiteral("你好，世界！")), QStringLiteral("你好世界"));
        // Spaces are removed as well as punctuation, so words run together. The result suits
        // comparison, not display.
        QCOMPARE(stripPunctuation(QStringLiteral(" stand by, now! ")),
                 QStringLiteral("standbynow"));
        QCOMPARE(stripPunctuation(QStringLiteral("$+…—·\"'")), QString());
    }

    void filler_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("filler");
        QTest::newRow("嗯嗯。") << QStringLiteral("嗯嗯。") << true;
        QTest::newRow("好的") << QStringLiteral("好的") << true;
        QTest::newRow("嗯啊 two filler characters") << QStringLiteral("嗯啊") << true;
        // Filler characters may combine with each other, as in "嗯啊", but a filler character
        // followed by a filler word does not count as filler.
        QTest::newRow("嗯好的") << QStringLiteral("嗯好的") << false;
        QTest::newRow("谢谢") << QStringLiteral("谢谢") << true;
        QTest::newRow("对不起") << QStringLiteral("对不起") << true;
        // Text that is empty once its punctuation is ignored counts as filler.
        QTest::newRow("punctuation only") << QStringLiteral("？！…") << true;
        QTest::newRow("one real character") << QStringLiteral("灯") << false;
        QTest::newRow("english") << QStringLiteral("go") << false;
    }
    void filler() {
        QFETCH(QString, text);
        QFETCH(bool, filler);
        QCOMPARE(isFillerOnly(text), filler);
    }

    void overlap_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chinese overlap")
            << QStringLiteral("今天天气很好") << QStringLiteral("我们说今天")
            << QStringLiteral("天气很好");
        QTest::newRow("short repeat of the end")
            << QStringLiteral("好") << QStringLiteral("你好") << QString();
        QTest::newRow("same text")
            << QStringLiteral("灯光准备") << QStringLiteral("灯光准备") << QString();
        QTest::newRow("empty previous")
            << QStringLiteral("  go  ") << QString() << QStringLiteral("go");
        QTest::newRow("empty text") << QStringLiteral("  ") << QStringLiteral("x") << QString();
        QTest::newRow("single CJK character")
            << QStringLiteral("好的开始") << QStringLiteral("很好") << QStringLiteral("的开始");
        // Both "ab" and "abab" end the previous text and start this one. Taking the longer match
        // leaves "cd", while the shorter would leave "ab cd".
        QTest::newRow("longest overlap wins")
            << QStringLiteral("abab cd") << QStringLiteral("x abab") << QStringLiteral("cd");
        // Latin words must not lose letters to a chance match with the previous text.
        QTest::newRow("single latin letter")
            << QStringLiteral("now please") << QStringLiteral("turn it on")
            << QStringLiteral("now please");
        // "on" is a whole word in the previous text but only the start of "one" here, so the cut
        // would fall inside a word and is refused.
        QTest::newRow("overlap inside a word")
            << QStringLiteral("one more") << QStringLiteral("cue on") << QStringLiteral("one more");
        QTest::newRow("overlap at a word end")
            << QStringLiteral("cue two go") << QStringLiteral("stand by cue")
            << QStringLiteral("two go");
        // The reverse case: "at" is a whole word here but only the tail of "cat" before, so the
        // start of the match must be a word boundary too.
        QTest::newRow("overlap at the end of a longer word")
            << QStringLiteral("at home now") << QStringLiteral("I saw the cat")
            << QStringLiteral("at home now");
        // Digits follow the same boundary rule as letters: "12" is only the tail of "112".
        QTest::newRow("overlap at a number's end")
            << QStringLiteral("12 go") << QStringLiteral("cue 112") << QStringLiteral("12 go");
        QTest::newRow("overlap of whole words")
            << QStringLiteral("the cat sat") << QStringLiteral("I saw the cat")
            << QStringLiteral("sat");
        // The match begins at the very start of the previous text, where there is no earlier
        // character to check for a boundary.
        QTest::newRow("overlap of the whole previous text")
            << QStringLiteral("cat sat") << QStringLiteral("cat") << QStringLiteral("sat");
        // A single Han character is normally enough to trim, as in "好的开始" above, but not when a
        // Latin letter follows it directly.
        QTest::newRow("single CJK before latin")
            << QStringLiteral("好OK") << QStringLiteral("你好") << QStringLiteral("好OK");
        QTest::newRow("no overlap")
            << QStringLiteral("灯光") << QStringLiteral("音响") << QStringLiteral("灯光");
    }
    void overlap() {
        QFETCH(QString, text);
        QFETCH(QString, previous);
        QFETCH(QString, expected);
        QCOMPARE(trimOverlapWithPrevious(text, previous), expected);
    }

    void simplifiedPreference_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("simplified");
        QTest::newRow("zh_TW") << QStringLiteral("zh_TW") << false;
        QTest::newRow("zh-Hant-HK") << QStringLiteral("zh-Hant-HK") << false;
        QTest::newRow("zh-hk") << QStringLiteral("zh-hk") << false;
        QTest::newRow("zh-MO") << QStringLiteral("zh-MO") << false;
        QTest::newRow("zh-Hans-CN") << QStringLiteral("zh-Hans-CN") << true;
        QTest::newRow("zh") << QStringLiteral("zh") << true;
        QTest::newRow("ZH-CN") << QStringLiteral("ZH-CN") << true;
        QTest::newRow("zh-sg") << QStringLiteral("zh-sg") << true;
        // Any zh locale not marked as traditional by script or region counts as simplified, even
        // one with a Latin script tag.
        QTest::newRow("zh-Latn") << QStringLiteral("zh-Latn") << true;
        QTest::newRow("en-US") << QStringLiteral("en-US") << false;
        // The language part must be zh; a CN region alone is not enough.
        QTest::newRow("yue-CN") << QStringLiteral("yue-CN") << false;
    }
    void simplifiedPreference() {
        QFETCH(QString, locale);
        QFETCH(bool, simplified);
        QCOMPARE(prefersSimplifiedChinese(locale), simplified);
    }

    void simplifiedConversion() {
        QCOMPARE(convertToSimplifiedChinese(QStringLiteral("這是繁體中文，開發 cue 1")),
                 QStringLiteral("这是繁体中文，开发 cue 1"));
        QCOMPARE(convertToSimplifiedChinese(QString()), QString());
        // Text that is already simplified, and an emoji stored as a surrogate pair, must come back
        // unchanged.
        QCOMPARE(convertToSimplifiedChinese(QStringLiteral("灯光 OK 😀")),
                 QStringLiteral("灯光 OK 😀"));
    }

    void languageCodes_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        QTest::newRow("zh-TW") << QStringLiteral("zh-TW") << QStringLiteral("zh");
        QTest::newRow("EN-gb") << QStringLiteral("EN-gb") << QStringLiteral("en");
        QTest::newRow("ja-JP") << QStringLiteral("ja-JP") << QStringLiteral("ja");
        QTest::newRow("ko") << QStringLiteral("ko") << QStringLiteral("ko");
        // Languages outside the supported codes fall back to "auto". That includes "yue", which is
        // not folded into "zh".
        QTest::newRow("fr-FR") << QStringLiteral("fr-FR") << QStringLiteral("auto");
        QTest::newRow("yue") << QStringLiteral("yue") << QStringLiteral("auto");
    }
    void languageCodes() {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QCOMPARE(whisperLanguageCode(locale), code);
    }

    void characterCounting() {
        // Counts what a reader sees, not UTF-16 units: "e" plus a combining accent is one, the
        // thumb plus its skin tone is one, and "你" is one, giving 3 from 7 units.
        QCOMPARE(characterCount(QStringLiteral("e\u0301👍🏽你")), 3);
        // The cut must not split the emoji from its modifier, so two characters here span five
        // UTF-16 units.
        QCOMPARE(leadingCharacters(QStringLiteral("👍🏽ab"), 2), QStringLiteral("👍🏽a"));
    }
};

// Starts the tests with a core application only, so no display is needed. The .moc include has to
// follow because a Q_OBJECT class defined in a .cpp file needs its generated code compiled in the
// same unit, after the class.
QTEST_GUILESS_MAIN(TestTranscriptTextFilters)
#include "tst_transcript_text_filters.moc"
