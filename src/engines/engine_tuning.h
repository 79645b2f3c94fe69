#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// Expert tuning of the offline engines from the process environment. Names are a family
// prefix ("MURMELOT_WHISPER", "MURMELOT_FUNASR", "MURMELOT_SENSEVOICE", "MURMELOT_QWEN"),
// "_" and a key. A missing, empty, unparsable or out-of-range value silently means the
// default; nothing is logged. Parsing is locale-independent: a German desktop reads
// "0.52" like any other.
//
// Thread rules: every function only reads the environment and may run on any thread.

// The variable's value, or nullopt when it is not set (an empty value is set).
std::optional<QByteArray> tuningEnvironmentValue(const QString& name);

// Flag rule: false only for "0", "false", "no" or "off" in any letter case; any other
// value, the empty one and ones with spaces included, is true.
bool parseTuningFlag(QByteArrayView value);
// The whole value must be one C-locale number (sign, digits, point, exponent, hex float;
// inf and nan parse but never pass a range). Leading white space or any trailing
// character makes it unparsable.
std::optional<double> parseTuningDouble(QByteArrayView value);
std::optional<float> parseTuningFloat(QByteArrayView value);
// An optional single sign and one or more ASCII digits, fitting 64 bits.
std::optional<qint64> parseTuningInteger(QByteArrayView value);

bool tuningFlag(const QString& name, bool defaultValue);
double tuningDouble(const QString& name, double defaultValue, double lowest, double highest);
float tuningFloat(const QString& name, float defaultValue, float lowest, float highest);
// nullopt when missing, unparsable or outside lowest...highest.
std::optional<qint64> tuningInteger(const QString& name, qint64 lowest, qint64 highest);

// Shortest decimal text that reads back as the same double ("0.8", "1e-06"); the form
// numbers take in tool arguments.
QString formatToolNumber(double value);

// The impulse tests' switch: the family variable when present decides alone; otherwise
// "MURMELOT_IMPULSIVE_REJECT"; otherwise on. An empty prefix consults only the global.
bool impulsiveRejectEnabled(const QString& familyPrefix = {});
// Loud chunks in a row that start an utterance: the family variable when it is an integer
// in 1...12, else "MURMELOT_VAD_ONSET_FRAMES" under the same rule, else 4.
int vadOnsetFrames(const QString& familyPrefix = {});

// Segmentation readers of the Whisper family ("MURMELOT_WHISPER_" + key).
bool whisperStreamEnabled();
bool whisperVADEnabled();
double whisperMinSegmentSec();
double whisperStreamStepSec();
double whisperStreamWindowSec();
double whisperStreamMinSec();
float whisperVADRMSScale();
float whisperVADPeak();
double whisperVADHangoverSec();
double whisperVADMinUtteranceSec();
double whisperVADMaxSec();
double whisperVADOverlapSec();
double whisperIdleTailSec();

// Whisper tool keys. Each absent value means "pass no such argument".
std::optional<int> whisperThreads();                // 1...32
std::optional<int> whisperBeamSize();               // 2...16
std::optional<QString> whisperPrompt();             // untrimmed, when not blank
QString whisperNoSpeechThresholdText();             // strictly inside (0, 1), else "0.52"
std::optional<QString> whisperCLIPathOverride();    // when not empty
std::optional<QString> whisperModelPathOverride();  // when not empty
