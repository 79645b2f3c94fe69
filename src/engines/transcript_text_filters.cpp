/*
 * Cleans recognised speech: it removes model tags, blank markers, bracketed remarks and console
 * log lines, and empties text that looks like a credit line or an emoticon. The cleaning functions
 * end in stripCreditsAndBrackets(), which passes what is left to isLikelyHallucination(); an empty
 * string means that nothing usable remained. Separate helpers recognise fillers, cut words
 * repeated from the previous text, convert to simplified Chinese and interpret locale names.
 * Lengths are measured in grapheme clusters, while character classes are tested on code points, so
 * the two counts can differ for the same text.
 */
#include "engines/transcript_text_filters.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace {

const QStringList& blankTokens() {
    static const QStringList tokens = {QStringLiteral("[BLANK_AUDIO]"), QStringLiteral("[SILENCE]"),
                                       QStringLiteral("[NO SPEECH]")};
    return tokens;
}

// Simplified and traditional spellings are both listed because the search is a plain substring
// test with no script conversion. The last two entries need their ASCII colon to match; the bare
// word is not enough.
const QStringList& creditPhrasesChinese() {
    static const QStringList phrases = {
        QStringLiteral("字幕制作"), QStringLiteral("字幕製作"), QStringLiteral("字幕组"),
        QStringLiteral("字幕組"),   QStringLiteral("时间轴"),   QStringLiteral("時間軸"),
        QStringLiteral("压制"),     QStringLiteral("壓制"),     QStringLiteral("片源"),
        QStringLiteral("听译"),     QStringLiteral("聽譯"),     QStringLiteral("翻译"),
        QStringLiteral("翻譯"),     QStringLiteral("請訂閱"),   QStringLiteral("请订阅"),
        QStringLiteral("感謝收看"), QStringLiteral("感谢收看"), QStringLiteral("感谢观看"),
        QStringLiteral("感謝觀看"), QStringLiteral("按讚"),     QStringLiteral("按赞"),
        QStringLiteral("點贊"),     QStringLiteral("点赞"),     QStringLiteral("轉發"),
        QStringLiteral("转发"),     QStringLiteral("搬运"),     QStringLiteral("搬運"),
        QStringLiteral("来源"),     QStringLiteral("來源"),     QStringLiteral("制作:"),
        QStringLiteral("製作:")};
    return phrases;
}

// The last entry is the subtitle-sharing site whose credit line models reproduce.
const QStringList& creditPhrasesEnglish() {
    // Entries must be lower case, since they are searched for in a lowered copy of the text.
    static const QStringList phrases = {
        QStringLiteral("thanks for watching"), QStringLiteral("thank you for watching"),
        QStringLiteral("subscribe"),           QStringLiteral("subtitles by"),
        QStringLiteral("subtitle by"),         QStringLiteral("amara.org")};
    return phrases;
}

const QStringList& emoticonTokens() {
    // Lower case for the same reason as the English credit phrases: "T_T" is found as "t_t".
    static const QStringList tokens = {
        QStringLiteral("^_^"), QStringLiteral("-_-"), QStringLiteral("t_t"), QStringLiteral("qwq"),
        QStringLiteral("ovo"), QStringLiteral("owo"), QStringLiteral("uwu"), QStringLiteral("xd"),
        QStringLiteral("xp"),  QStringLiteral(":)"),  QStringLiteral(":("),  QStringLiteral(";)"),
        QStringLiteral(">_<"), QStringLiteral("@_@"), QStringLiteral("= ="), QStringLiteral("=.=")};
    return tokens;
}

// A single one of these marks a text as an emoticon, but only after isLikelyHallucination() has
// ruled out long texts and those with enough letters.
constexpr char32_t kKaomojiGlyphs[] = {0x2200, 0x0434, 0x0414, 0x03C9, 0x76CA, 0x8278,
                                       0xFF9F, 0x309C, 0x0060, 0x00B4, 0x2312, 0x25BD,
                                       0x25B3, 0x266A, 0x2661, 0x2267, 0x2266};

constexpr char32_t kExtraPunctuation[] = {0xFF0C, 0x3002, 0xFF01, 0xFF1F, 0x3001, 0xFF1B, 0xFF1A,
                                          0x0022, 0x0022, 0x0027, 0x0027, 0x2026, 0x2014, 0x00B7};

constexpr char32_t kFillerCharacters[] = {U'嗯', U'啊', U'哦', U'呃', U'唉', U'诶',
                                          U'欸', U'好', U'对', U'是', U'行', U'喂',
                                          U'哈', U'吧', U'嘛', U'呢', U'哪', U'噢'};

// Looked up after stripPunctuation(), so an entry containing a space or a punctuation mark could
// never match.
const QSet<QString>& fillerUtterances() {
    // Function-local static: built once, thread-safe on first use.
    static const QSet<QString> utterances = {
        QStringLiteral("嗯"),   QStringLiteral("嗯嗯"),   QStringLiteral("嗯嗯嗯"),
        QStringLiteral("嗯哼"), QStringLiteral("啊"),     QStringLiteral("啊啊"),
        QStringLiteral("哦"),   QStringLiteral("哦哦"),   QStringLiteral("呃"),
        QStringLiteral("唉"),   QStringLiteral("诶"),     QStringLiteral("欸"),
        QStringLiteral("好"),   QStringLiteral("好的"),   QStringLiteral("好吧"),
        QStringLiteral("好啊"), QStringLiteral("嗯好"),   QStringLiteral("好嗯"),
        QStringLiteral("对对"), QStringLiteral("对"),     QStringLiteral("是的"),
        QStringLiteral("是"),   QStringLiteral("对对对"), QStringLiteral("行的"),
        QStringLiteral("行"),   QStringLiteral("可以"),   QStringLiteral("没错"),
        QStringLiteral("谢谢"), QStringLiteral("对不起"), QStringLiteral("喂"),
        QStringLiteral("哈"),   QStringLiteral("哈哈"),   QStringLiteral("哇"),
        QStringLiteral("咦"),   QStringLiteral("额")};
    return utterances;
}

// Needs at least one character between the bars: "<|zh|>" matches, "<||>" does not.
const QRegularExpression& modelTagPattern() {
    static const QRegularExpression pattern(QStringLiteral("<\\|[^|]+\\|>"));
    return pattern;
}

// The match may not cross a line break, so an unclosed bracket cannot swallow the lines after it.
const QRegularExpression& asciiBracketPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\([^\\)\\n\\r]*\\)"));
    return pattern;
}

const QRegularExpression& fullWidthBracketPattern() {
    static const QRegularExpression pattern(QStringLiteral("（[^）\\n\\r]*）"));
    return pattern;
}

// Matches ESC and "[", then parameters, intermediate characters and one final character: in a
// colour code such as ESC[0;32m the parameters are "0;32" and the final character is "m".
const QRegularExpression& terminalEscapePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("\\x{1B}\\[[0-9;?]*[\\x{20}-\\x{2F}]*[\\x{40}-\\x{7E}]"));
    return pattern;
}

bool contains(std::span<const char32_t> set, char32_t scalar) {
    for (char32_t c : set) {
        if (c == scalar)
            return true;
    }
    return false;
}

// Narrower than isCJKScalar(), and the two are not interchangeable: this one feeds the counts in
// isLikelyHallucination(), the wider one the boundary rules in trimOverlapWithPrevious().
bool isHanScalar(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

bool isAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Scripts written without spaces between words: Han, kana, Hangul.
bool isCJKScalar(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool isPunctuationOrSymbol(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other:
            return true;
        default:
            return false;
    }
}

// The text's grapheme clusters, in order.
QStringList graphemes(const QString& text) {
    QStringList parts;
    if (text.isEmpty())
        return parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at position 0, so the first boundary it reports is the end of the first
    // cluster. The last one is the end of the text, which leaves no tail to append afterwards.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

// Lets a whole cluster be classified by its base character: "e" followed by a combining accent
// counts as the letter e. Empty text gives 0, which belongs to none of the classes tested here.
char32_t firstScalar(const QString& text) {
    if (text.isEmpty())
        return 0;
    if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(text[0], text[1]);
    }
    return text[0].unicode();
}

// Splits at white space (line breaks included), drops empty pieces, joins with one space.
QString collapse(const QString& text) {
    return text.simplified();
}

QString removeBlankTokens(QString text) {
    for (const QString& token : blankTokens()) {
        // A space takes the token's place so that the words around it do not run together; callers
        // collapse the surplus spaces afterwards.
        text.replace(token, QStringLiteral(" "), Qt::CaseInsensitive);
    }
    return text;
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// Gives null when ICU cannot supply this transform, and convertToSimplifiedChinese() then returns
// its input unchanged.
std::unique_ptr<icu::Transliterator> makeTraditionalToSimplified() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
    if (U_FAILURE(status))
        return nullptr;
    return made;
}

}  // namespace

// Counts characters as a reader sees them: an emoji stored as a surrogate pair is 1 here but 2 in
// size().
qsizetype characterCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Cuts only at a cluster boundary, so a surrogate pair or an accented letter is never split. A
// text with fewer clusters than asked for comes back whole.
QString leadingCharacters(const QString& text, qsizetype count) {
    if (count <= 0 || text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

// Collapsing first puts everything on one line, so a bracketed remark that ran over a line break
// is removed too; the bracket patterns alone would leave it.
QString cleanTranscript(const QString& text) {
    return stripCreditsAndBrackets(collapse(removeBlankTokens(text.trimmed())));
}

// Tags have to go before the other steps, because their characters would otherwise count towards
// the length and letter limits in stripCreditsAndBrackets() and isLikelyHallucination().
QString cleanTaggedTranscript(const QString& text) {
    return stripCreditsAndBrackets(collapse(removeBlankTokens(stripModelTags(text.trimmed()))));
}

QString stripModelTags(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // Nothing is put in a tag's place, so text on either side of it joins up: "你<|zh|>好" becomes
    // "你好".
    t.remove(modelTagPattern());
    return collapse(t);
}

QString stripCreditsAndBrackets(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // One credit phrase discards the whole text, so the search is kept to short texts, up to and
    // including 56 characters. A longer passage that merely mentions translation or subscribing is
    // kept.
    if (characterCount(t) <= 56) {
        for (const QString& phrase : creditPhrasesChinese()) {
            if (t.contains(phrase))
                return {};
        }
        const QString lowered = t.toLower();
        for (const QString& phrase : creditPhrasesEnglish()) {
            if (lowered.contains(phrase))
                return {};
        }
    }
    // Ends at the first pass that changes nothing, so text without brackets costs one pass; 24 is
    // only an upper bound. The space put in keeps neighbours apart: "好(笑)的" becomes "好 的".
    for (int pass = 0; pass < 24; ++pass) {
        QString next = t;
        next.replace(asciiBracketPattern(), QStringLiteral(" "));
        next.replace(fullWidthBracketPattern(), QStringLiteral(" "));
        if (next == t)
            break;
        t = std::move(next);
    }
    t = collapse(t);
    // Judged after the brackets are gone, so "(music) ^_^" is tested as "^_^" and dropped; with
    // the remark still there its five letters would have protected it.
    if (t.isEmpty() || isLikelyHallucination(t))
        return {};
    return t;
}

// Rules out ordinary speech by length and letter count first, then looks for emoticons, and last
// weighs the share of symbols. The order matters, because the later tests are loose enough to
// catch real sentences.
bool isLikelyHallucination(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype count = characterCount(t);
    if (count < 2 || count > 40)
        return false;

    const QList<uint> scalars = t.toUcs4();
    int han = 0;
    int asciiLetters = 0;
    for (uint c : scalars) {
        if (isHanScalar(c))
            ++han;
        if (isAsciiLetter(c))
            ++asciiLetters;
    }
    // Enough real text outweighs an emoticon: "hello :)" has five letters and is kept, while "ok
    // :)" has two and is reported.
    if (han >= 4 || asciiLetters >= 5)
        return false;

    const QString lowered = t.toLower();
    for (const QString& token : emoticonTokens()) {
        if (lowered.contains(token))
            return true;
    }
    for (uint c : scalars) {
        if (contains(kKaomojiGlyphs, c))
            return true;
    }
    // Emoticons are searched for in up to 40 characters, but the share of symbols is judged only
    // up to 20.
    if (count > 20)
        return false;

    int symbols = 0;
    for (uint c : scalars) {
        if (isHanScalar(c) || c == '\t' || c == '\n' || c == ' ' || isAsciiLetter(c) ||
            isAsciiDigit(c)) {
            continue;
        }
        ++symbols;
    }
    // Integer division rounds the two thirds down: 5 characters need 3 symbols, 10 need 6 and 20
    // need 13. Up to 4 characters the bar is a fixed 3, so "..." is reported and "?!" is not.
    const qsizetype threshold = count <= 4 ? 3 : (2 * count) / 3;
    return symbols >= threshold;
}

// Escapes are removed before the lines are examined, since a colour code in front of "whisper_"
// would defeat the prefix tests in isToolLogLine().
QString stripANSIEscapes(const QString& output) {
    QString text = output;
    if (terminalEscapePattern().isValid())
        text.remove(terminalEscapePattern());

    QStringList kept;
    qsizetype start = 0;
    // The index runs one past the end so that a last line without a line break is handled too. For
    // "a\nb" the line "a" is taken at i = 1 and "b" at i = 3. CR LF yields an empty piece, which
    // is dropped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QString line = text.mid(start, i - start).trimmed();
        if (!line.isEmpty() && !isToolLogLine(line))
            kept.append(line);
        start = i + 1;
    }
    return cleanTranscript(kept.join(QLatin1Char(' ')).trimmed());
}

// Expects a line already trimmed, because leading spaces would hide the prefixes.
bool isToolLogLine(const QString& line) {
    const QString l = line.toLower();
    if (l.startsWith(QLatin1String("whisper_")) || l.startsWith(QLatin1String("ggml_")) ||
        l.startsWith(QLatin1String("system_info:"))) {
        return true;
    }
    // These two names count anywhere in the line, so other output printed ahead of them does not
    // hide the log entry.
    if (l.contains(QLatin1String("whisper_print_timings")) ||
        l.contains(QLatin1String("whisper_init_state"))) {
        return true;
    }
    // The prefix alone is not proof, as speech could be transcribed that way: "main: processing"
    // is a log line, "main: street" is kept.
    if (l.startsWith(QLatin1String("main:"))) {
        static const char* const markers[] = {"processing", "warning", "error", "failed",
                                              "samples,"};
        for (const char* marker : markers) {
            if (l.contains(QLatin1String(marker)))
                return true;
        }
    }
    return false;
}

// Spaces inside the text go as well, so "thank you" becomes "thankyou". The result suits
// comparison, not display.
QString stripPunctuation(const QString& text) {
    const QList<uint> scalars = text.trimmed().toUcs4();
    QList<uint> kept;
    kept.reserve(scalars.size());
    for (uint c : scalars) {
        if (isPunctuationOrSymbol(c) || contains(kExtraPunctuation, c) || QChar::isSpace(c)) {
            continue;
        }
        kept.append(c);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

// Text that is empty, or holds nothing but punctuation and spaces, also counts as filler.
bool isFillerOnly(const QString& text) {
    const QString s = stripPunctuation(text);
    if (s.isEmpty())
        return true;
    if (fillerUtterances().contains(s))
        return true;
    // The table covers fixed phrases of any length; the character rule goes no further than two.
    // "嗯对" is not in the table but passes because both characters are fillers.
    if (characterCount(s) > 2)
        return false;
    for (uint c : s.toUcs4()) {
        if (!contains(kFillerCharacters, c))
            return false;
    }
    return true;
}

// Finds the longest run that both ends the previous text and begins the new one, and returns what
// follows it. With previous "我们今天去" and text "今天去公园" the run is "今天去" and the result "公园".
QString trimOverlapWithPrevious(const QString& text, const QString& previous) {
    const QString cur = text.trimmed();
    const QString prev = previous.trimmed();
    if (cur.isEmpty())
        return {};
    if (prev.isEmpty())
        return cur;

    const QStringList curChars = graphemes(cur);
    const QStringList prevChars = graphemes(prev);
    // Complete repeats are settled here without the boundary rules; a repeated tail of more than
    // four characters still goes through them.
    if (cur == prev || (prev.endsWith(cur) && curChars.size() <= 4))
        return {};

    // Limiting the run to the shorter of the two texts keeps the indexes below in range; the 8
    // bounds the work.
    const qsizetype n = std::min<qsizetype>({8, curChars.size(), prevChars.size()});
    // Longest run first, so no shorter overlap is cut while a longer one is acceptable. A run
    // refused by the boundary rules moves on to the next shorter length instead of ending the
    // search.
    for (qsizetype k = n; k >= 1; --k) {
        bool matches = true;
        for (qsizetype i = 0; i < k && matches; ++i) {
            // Lines up the first k clusters of the new text with the last k of the previous one:
            // with k = 3 and five previous clusters, 0, 1, 2 meet 2, 3, 4.
            matches = curChars[i] == prevChars[prevChars.size() - k + i];
        }
        if (!matches)
            continue;

        const char32_t last = firstScalar(curChars[k - 1]);
        const bool hasNext = k < curChars.size();
        const char32_t next = hasNext ? firstScalar(curChars[k]) : 0;
        if (isCJKScalar(last)) {
            // Without spaces between words any boundary will do, but one shared character
            // alone is trusted only when the new text goes on in the same script.
            if (k == 1 && hasNext && !isCJKScalar(next))
                continue;
        } else {
            // One shared letter, digit or mark is too likely to be chance.
            if (k == 1)
                continue;
            // The run must not stop inside a word: after "we can", the text "candle" keeps its
            // "can".
            if (hasNext && QChar::isLetterOrNumber(next))
                continue;
            // The shared words must also begin a word of the previous text: "at" is not
            // the end of "cat".
            const bool hasBefore = k < prevChars.size();
            if (hasBefore && QChar::isLetterOrNumber(firstScalar(curChars[0])) &&
                QChar::isLetterOrNumber(firstScalar(prevChars[prevChars.size() - k - 1]))) {
                continue;
            }
        }
        QString rest;
        for (qsizetype i = k; i < curChars.size(); ++i)
            rest += curChars[i];
        // Trimming drops the space after the shared words: "go home" after "let's go" gives
        // "home". The result is empty when the run covers the whole text.
        return rest.trimmed();
    }
    return cur;
}

// The traditional forms are tested first because the last rule accepts anything starting with
// "zh-". "zh_TW" gives false, "zh_Hans_CN" true, and "en-US" reaches the end and gives false.
bool prefersSimplifiedChinese(const QString& localeIdentifier) {
    const QString s = localeIdentifier.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (s.startsWith(QLatin1String("zh-hant")) || s == QLatin1String("zh-tw") ||
        s == QLatin1String("zh-hk") || s == QLatin1String("zh-mo")) {
        return false;
    }
    if (s.startsWith(QLatin1String("zh-hans")))
        return true;
    if (s == QLatin1String("zh-cn") || s == QLatin1String("zh-sg") || s == QLatin1String("zh")) {
        return true;
    }
    return s.startsWith(QLatin1String("zh-"));
}

QString convertToSimplifiedChinese(const QString& text) {
    if (text.isEmpty())
        return text;
    // ICU transliterators are not safe to share between threads: one per thread, cloned
    // from a prototype made once.
    static std::once_flag once;
    static std::unique_ptr<icu::Transliterator> prototype;
    // Runs a single time for the process, so if ICU fails to supply the transform it is not asked
    // again.
    std::call_once(once, [] { prototype = makeTraditionalToSimplified(); });
    if (!prototype)
        return text;
    // Initialised when a thread first reaches this line, which lies behind the null test, so
    // clone() is never called on a missing prototype. Later calls on that thread reuse the clone.
    thread_local std::unique_ptr<icu::Transliterator> local(prototype->clone());
    if (!local)
        return text;

    // The constructor copies the characters, so converting in place leaves the caller's text
    // untouched.
    icu::UnicodeString converted(reinterpret_cast<const char16_t*>(text.utf16()),
                                 int32_t(text.size()));
    local->transliterate(converted);
    // The length is read after the conversion, which may have changed it.
    return QString(reinterpret_cast<const QChar*>(converted.getBuffer()), converted.length());
}

// Only the start of the name is compared, so region and script are ignored: "zh-TW" and "zh_CN"
// both give "zh". Others, such as "fr-FR" or an empty name, give "auto".
QString whisperLanguageCode(const QString& localeIdentifier) {
    const QString s = localeIdentifier.toLower();
    for (const char* code : {"zh", "en", "ja", "ko"}) {
        if (s.startsWith(QLatin1String(code)))
            return QString::fromLatin1(code);
    }
    return QStringLiteral("auto");
}
