#pragma once

#include <QStringList>

#include "platform/setting_key.h"

class SettingsStore;

// The vocabulary hint of every platform recognition request: the built-in terms of the
// show and intercom trade, then the operator's own list. Read afresh for every request.
// The offline engines do not use it.
//
// Thread rules: any thread.

// The user's hotwords: a JSON array of strings, stored as data. Read for every request; written
// only at the start, by setAsideUserHotwordsPastTheBound().
inline const SettingKey<QByteArray> kUserHotwords{"Murmelot.userHotwords.v1"};

// The 114 built-in terms, in their fixed order.
const QStringList& builtInRecognitionHotwords();

// The most terms the user list may hold: every term goes into every recognition request.
inline constexpr qsizetype kMaxUserHotwords = 1000;

// The decoded user list; empty when the key is missing, is not data, or its data is not a
// JSON array of strings. Of a list of more than kMaxUserHotwords terms the first
// kMaxUserHotwords are read, cut off the text before a term past them is parsed.
QStringList userHotwords(const SettingsStore& store);

// At the start, on the main thread: a stored user list of more than kMaxUserHotwords terms
// keeps its first kMaxUserHotwords, and the terms past them are set aside as the records of
// the other stored lists past their count are (see StoredRecordList::read): their bytes in a
// file beside the settings file, a "❌" line, noted for the first window.
void setAsideUserHotwordsPastTheBound(SettingsStore& store);

// The built-in terms followed by the user's, each trimmed; empty entries and repeats
// (exact, case-sensitive) dropped, first occurrences kept in order.
QStringList recognitionHotwords(const SettingsStore& store);
