#pragma once

#include <QString>

// Cleaning and judging of the raw text that the recognition tools return: tool
// diagnostics, terminal escapes, model control tags, blank-audio markers, bracketed
// sound descriptions, subtitle credits, invented emoticons, filler words and repeats of
// the previous segment. Pure functions; the tables are read-only.
//
// Thread rules: any thread, concurrently (the tool queue and every transcriber queue).

// Blank-audio tokens removed, collapsed, then stripCreditsAndBrackets.
QString cleanTranscript(const QString& text);
// stripModelTags first, then as cleanTranscript.
QString cleanTaggedTranscript(const QString& text);
// Removes "<|…|>" tags without leaving a space; neighbouring words stay joined.
QString stripModelTags(const QString& text);
// Credit lines (texts of at most 56 characters) become empty; bracketed runs, ASCII and
// full-width, are removed; a likely hallucination becomes empty.
QString stripCreditsAndBrackets(const QString& text);
// Short texts of emoticons, kaomoji or mostly symbols that models invent for noise.
bool isLikelyHallucination(const QString& text);
// Raw tool output to text: escapes removed, log lines dropped, lines joined, cleaned.
QString stripANSIEscapes(const QString& output);
bool isToolLogLine(const QString& line);
// Only the scalars that are neither punctuation, symbols nor white space.
QString stripPunctuation(const QString& text);
bool isFillerOnly(const QString& text);
// `text` without what repeats the end of `previous`; empty when it only repeats it.
// A single shared character is dropped only between CJK characters, and an overlap in
// other scripts only when it ends at a word boundary of `text`.
QString trimOverlapWithPrevious(const QString& text, const QString& previous);

bool prefersSimplifiedChinese(const QString& localeIdentifier);
// Traditional to Simplified Chinese characters; others stay as they are.
QString convertToSimplifiedChinese(const QString& text);
// "zh", "en", "ja", "ko" or "auto".
QString whisperLanguageCode(const QString& localeIdentifier);

// Number of user-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text);
// The first `count` characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString& text, qsizetype count);
