#pragma once

#include <QString>

// `text` with every word of a fixed list replaced by as many "＊" (U+FF0A) as it has
// characters; `text` itself when `enabled` is off or the text is empty. Words of Latin
// letters match in any case, the others exactly; there are no word boundaries, so a listed
// word inside a longer one is masked too. Longer words are masked first, words of equal
// length in list order, so a longer word is masked whole.
//
// Thread rules: any thread; the list is built once, on first use.
QString applyProfanityMask(const QString& text, bool enabled);

// True when every character of `word` is an ASCII letter or "-"; such a word matches in
// any case.
bool isPlainLatinWord(const QString& word);
