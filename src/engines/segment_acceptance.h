#pragma once

#include <QString>

#include "engines/impulsive_noise.h"

// Whether a recognised text is kept, weighed against the loudness and shape of the audio
// it came from. `trimmed` is the cleaned text; `level` the invocation level. A short, dense
// segment passes whatever its text; filler words need a real voice; a single character
// needs a long or loud segment. Pure; any thread.
bool acceptRecognizedText(const QString& trimmed, const SegmentFeatures& features, float level);

// The console and status line of an accepted text: "[" + id8 + "] 有字 (n字): " and at
// most 60 characters, followed by "…" when the text is longer.
QString segmentResultLine(const QString& channelTag, const QString& result);
