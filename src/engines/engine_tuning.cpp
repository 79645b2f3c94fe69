/*
 * Turns environment variables into typed settings, with a fallback for text that gives no usable
 * value. The numeric readers fetch raw bytes through tuningEnvironmentValue, hand them to a parser
 * and then check the range; the named functions further down supply key, default and limits.
 * Nothing is cached, so each call reads the environment again. A number outside its limits is
 * dropped, not clamped to the nearer one.
 */
#include "engines/engine_tuning.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

const QString kWhisperPrefix = QStringLiteral("MURMELOT_WHISPER");

QString whisperKey(const char* key) {
    return kWhisperPrefix + QLatin1Char('_') + QLatin1String(key);
}

// Splits an optional leading sign off `value`; refuses a second sign right after it,
// which std::from_chars would otherwise read.
bool splitSign(QByteArrayView& value, bool& negative) {
    negative = false;
    if (value.isEmpty())
        return false;
    // std::from_chars takes a leading minus but no plus, so the sign is removed here and the
    // caller applies it. A lone "-" and "+-5" are both refused.
    if (value.front() == '+' || value.front() == '-') {
        negative = value.front() == '-';
        value = value.sliced(1);
        if (value.isEmpty() || value.front() == '+' || value.front() == '-')
            return false;
    }
    return true;
}

template <typename Real>
std::optional<Real> parseReal(QByteArrayView value) {
    bool negative = false;
    if (!splitSign(value, negative))
        return std::nullopt;
    auto format = std::chars_format::general;
    // std::from_chars reads hex floats without their "0x", so the prefix is cut off first: "0x1p4"
    // is parsed as "1p4" and gives 16. A bare "0x" stays in the general format, where parsing
    // stops at the "x" and the value is refused.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        value = value.sliced(2);
        format = std::chars_format::hex;
        // The sign was taken before the prefix, so one after it, as in "0x-1", must be refused
        // here or std::from_chars would accept the minus.
        if (value.isEmpty() || value.front() == '+' || value.front() == '-')
            return std::nullopt;
    }
    Real parsed{};
    const char* first = value.data();
    const char* last = first + value.size();
    const auto [end, error] = std::from_chars(first, last, parsed, format);
    // Out-of-range magnitudes read as infinity or zero in strtod; both fail every range,
    // so treating them as unparsable gives the same default.
    if (error != std::errc() || end != last)
        return std::nullopt;
    return negative ? -parsed : parsed;
}

}  // namespace

std::optional<QByteArray> tuningEnvironmentValue(const QString& name) {
    const QByteArray key = name.toLatin1();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qgetenv(key.constData());
}

bool parseTuningFlag(QByteArrayView value) {
    const QByteArray lowered = value.toByteArray().toLower();
    return !(lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off");
}

std::optional<double> parseTuningDouble(QByteArrayView value) {
    return parseReal<double>(value);
}

std::optional<float> parseTuningFloat(QByteArrayView value) {
    return parseReal<float>(value);
}

std::optional<qint64> parseTuningInteger(QByteArrayView value) {
    bool negative = false;
    if (!splitSign(value, negative))
        return std::nullopt;
    // Only digits may follow the sign, so "1.5", "1e3" and "0x10" are refused even though
    // parseReal accepts them.
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Parsed with the sign in place so that the most negative 64-bit value fits.
    QByteArray digits = value.toByteArray();
    // The magnitude 9223372036854775808 is one too large for qint64 on its own, but fits with the
    // minus in front.
    if (negative)
        digits.prepend('-');
    qint64 parsed = 0;
    const auto [end, error] =
        std::from_chars(digits.constData(), digits.constData() + digits.size(), parsed);
    if (error != std::errc() || end != digits.constData() + digits.size())
        return std::nullopt;
    return parsed;
}

bool tuningFlag(const QString& name, bool defaultValue) {
    const std::optional<QByteArray> value = tuningEnvironmentValue(name);
    return value ? parseTuningFlag(*value) : defaultValue;
}

double tuningDouble(const QString& name, double defaultValue, double lowest, double highest) {
    const std::optional<QByteArray> value = tuningEnvironmentValue(name);
    if (!value)
        return defaultValue;
    const std::optional<double> parsed = parseTuningDouble(*value);
    // Written as a negated "inside" test because every comparison with NaN is false: NaN fails it
    // and yields the default, while "below or above" would let it through.
    if (!parsed || !(*parsed >= lowest && *parsed <= highest))
        return defaultValue;
    return *parsed;
}

float tuningFloat(const QString& name, float defaultValue, float lowest, float highest) {
    const std::optional<QByteArray> value = tuningEnvironmentValue(name);
    if (!value)
        return defaultValue;
    const std::optional<float> parsed = parseTuningFloat(*value);
    if (!parsed || !(*parsed >= lowest && *parsed <= highest))
        return defaultValue;
    return *parsed;
}

std::optional<qint64> tuningInteger(const QString& name, qint64 lowest, qint64 highest) {
    const std::optional<QByteArray> value = tuningEnvironmentValue(name);
    if (!value)
        return std::nullopt;
    const std::optional<qint64> parsed = parseTuningInteger(*value);
    if (!parsed || *parsed < lowest || *parsed > highest)
        return std::nullopt;
    return parsed;
}

// std::to_chars without a precision picks the shortest text that reads back exactly, whatever the
// locale. The fallback's 17 significant digits are also enough to restore a double.
QString formatToolNumber(double value) {
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        return QString::number(value, 'g', 17);
    return QString::fromLatin1(text.data(), end - text.data());
}

bool impulsiveRejectEnabled(const QString& familyPrefix) {
    if (!familyPrefix.isEmpty()) {
        // Presence alone decides: an empty family variable switches the test on even when the
        // global one says "0".
        if (const auto value =
                tuningEnvironmentValue(familyPrefix + QStringLiteral("_IMPULSIVE_REJECT"))) {
            return parseTuningFlag(*value);
        }
    }
    return tuningFlag(QStringLiteral("MURMELOT_IMPULSIVE_REJECT"), true);
}

int vadOnsetFrames(const QString& familyPrefix) {
    if (!familyPrefix.isEmpty()) {
        // Unlike the flag above, an unusable family value does not end the search: 0 or 13 falls
        // through to the global variable. The range 1 to 12 also makes the cast to int lossless.
        if (const auto frames =
                tuningInteger(familyPrefix + QStringLiteral("_VAD_ONSET_FRAMES"), 1, 12)) {
            return int(*frames);
        }
    }
    if (const auto frames = tuningInteger(QStringLiteral("MURMELOT_VAD_ONSET_FRAMES"), 1, 12)) {
        return int(*frames);
    }
    return 4;
}

bool whisperStreamEnabled() {
    return tuningFlag(whisperKey("STREAM"), true);
}
bool whisperVADEnabled() {
    return tuningFlag(whisperKey("USE_VAD"), true);
}
double whisperMinSegmentSec() {
    // With these limits "3" gives 3, while "6" gives the default 2 and not the upper limit 5.
    return tuningDouble(whisperKey("MIN_SEGMENT_SEC"), 2, 0.8, 5);
}
double whisperStreamStepSec() {
    // Default and lower limit are the same, so the variable can only lengthen the step; "0.2"
    // leaves it at 0.35.
    return tuningDouble(whisperKey("STREAM_STEP_SEC"), 0.35, 0.35, 3);
}
double whisperStreamWindowSec() {
    return tuningDouble(whisperKey("STREAM_WINDOW_SEC"), 10, 2, 30);
}
double whisperStreamMinSec() {
    return tuningDouble(whisperKey("STREAM_MIN_SEC"), 0.32, 0.2, 2);
}
float whisperVADRMSScale() {
    return tuningFloat(whisperKey("VAD_RMS_SCALE"), 0.58f, 0.35f, 0.95f);
}
float whisperVADPeak() {
    return tuningFloat(whisperKey("VAD_PEAK"), 0.02f, 0.008f, 0.06f);
}
double whisperVADHangoverSec() {
    return tuningDouble(whisperKey("VAD_HANGOVER_SEC"), 0.55, 0.2, 2);
}
double whisperVADMinUtteranceSec() {
    return tuningDouble(whisperKey("VAD_MIN_UTTERANCE_SEC"), 0.5, 0.25, 2);
}
double whisperVADMaxSec() {
    return tuningDouble(whisperKey("VAD_MAX_SEC"), 20, 5, 60);
}
double whisperVADOverlapSec() {
    return tuningDouble(whisperKey("VAD_OVERLAP_SEC"), 0.06, 0, 0.35);
}
double whisperIdleTailSec() {
    return tuningDouble(whisperKey("IDLE_TAIL_SEC"), 1, 0.5, 3);
}

std::optional<int> whisperThreads() {
    const auto threads = tuningInteger(whisperKey("THREADS"), 1, 32);
    return threads ? std::optional<int>(int(*threads)) : std::nullopt;
}

std::optional<int> whisperBeamSize() {
    // The range starts at 2, so "1" counts as absent.
    const auto beam = tuningInteger(whisperKey("BEAM"), 2, 16);
    return beam ? std::optional<int>(int(*beam)) : std::nullopt;
}

std::optional<QString> whisperPrompt() {
    const auto value = tuningEnvironmentValue(whisperKey("PROMPT"));
    if (!value)
        return std::nullopt;
    const QString prompt = QString::fromUtf8(*value);
    // Trimming serves only the blank test; the caller gets the text with its outer spaces.
    if (prompt.trimmed().isEmpty())
        return std::nullopt;
    return prompt;
}

QString whisperNoSpeechThresholdText() {
    // The number is formatted anew instead of passing the raw text on, so "5e-1" and "0x1p-1" both
    // come out as "0.5". The limits are excluded: "0" and "1" give the fixed text, as does NaN,
    // which fails both comparisons.
    if (const auto value = tuningEnvironmentValue(whisperKey("NO_SPEECH_THOLD"))) {
        const std::optional<double> parsed = parseTuningDouble(*value);
        if (parsed && *parsed > 0 && *parsed < 1)
            return formatToolNumber(*parsed);
    }
    return QStringLiteral("0.52");
}

std::optional<QString> whisperCLIPathOverride() {
    const auto value = tuningEnvironmentValue(whisperKey("CLI_PATH"));
    // An empty value must count as absent here, because tuningEnvironmentValue reports it as set.
    // The path is decoded in the system's local encoding, unlike the prompt's UTF-8, and is not
    // checked for existence.
    if (!value || value->isEmpty())
        return std::nullopt;
    return QString::fromLocal8Bit(*value);
}

std::optional<QString> whisperModelPathOverride() {
    const auto value = tuningEnvironmentValue(whisperKey("MODEL_PATH"));
    if (!value || value->isEmpty())
        return std::nullopt;
    return QString::fromLocal8Bit(*value);
}
