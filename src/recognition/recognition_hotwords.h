#pragma once

#include <QStringList>

#include "platform/setting_key.h"

class SettingsStore;

// The vocabulary hint of every platform recognition request: the built-in terms of the
// show and intercom trade, then the operator's own list. Read afresh for every request.
// The offline engines do not use it.
//
// Thread rules: any thread.

// The user list key: data holding a JSON array of strings. Only read, never written.
// The user's hotwords: a JSON array of strings, stored as data.
inline const SettingKey<QByteArray> kUserHotwords{"Murmelot.userHotwords.v1"};

// The 114 built-in terms, in their fixed order.
const QStringList& builtInRecognitionHotwords();

// The most terms the user list may hold: every term goes into every recognition request.
inline constexpr qsizetype kMaxUserHotwords = 1000;

// The decoded user list; empty when the key is missing, is not data, or its data is not a
// JSON array of strings. A list of more than kMaxUserHotwords terms is refused from its
// count, before a term is parsed, with a "❌" line, and reads as empty.
QStringList userHotwords(const SettingsStore& store);

// The built-in terms followed by the user's, each trimmed; empty entries and repeats
// (exact, case-sensitive) dropped, first occurrences kept in order.
QStringList recognitionHotwords(const SettingsStore& store);
