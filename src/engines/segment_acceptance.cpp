/*
 * Weighs a recognised text against the duration, duty, crest and RMS of its segment, with RMS
 * limits scaled by the level, and formats the line that reports a result.
 */
#include "engines/segment_acceptance.h"

#include "engines/transcript_text_filters.h"

bool acceptRecognizedText(const QString& trimmed, const SegmentFeatures& f, float level) {
    if (trimmed.isEmpty())
        return false;
    const double duration = f.duration;
    // Dense or loud segments of this length pass before the text is examined, so the filler and
    // impulse tests below do not apply to them. At level 0.01, a duty of 0.26 needs an RMS of
    // 0.0082 and a crest below 10.5.
    if (duration >= 0.14 && duration <= 1.25) {
        if (f.duty >= 0.24f) {
            if (f.rms >= 0.82f * level && (f.crest < 10.5f || f.duty >= 0.30f))
                return true;
        } else if (f.crest < 10.5f && f.duty >= 0.16f && f.rms >= 1.08f * level) {
            return true;
        }
    }
    if (isFillerOnly(trimmed)) {
        // Judged here whatever the impulse switch says: a filler word over a knock is
        // the model's invention.
        if (isImpulsiveNoise(f, level))
            return false;
        return (f.rms >= 0.68f * level || duration >= 0.42) &&
               (f.duty >= 0.08f || f.rms >= 0.78f * level);
    }
    // Punctuation does not count as text, so "a." is still one character and needs the length or
    // loudness.
    return characterCount(stripPunctuation(trimmed)) > 1 || duration >= 0.32 ||
           f.rms >= 0.72f * level;
}

QString segmentResultLine(const QString& channelTag, const QString& result) {
    const qsizetype count = characterCount(result);
    QString line = QStringLiteral("[%1] 有字 (%2字): ").arg(channelTag).arg(count);
    line += leadingCharacters(result, 60);
    if (count > 60)
        line += QStringLiteral("…");
    return line;
}
