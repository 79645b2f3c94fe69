#pragma once

#include <QString>

class QProcess;
class ScopedEnvironment;

// Spoken test audio for end-to-end tests, made at test time with espeak-ng and sox
// (scripts/install-deps.sh installs both).
class TestSpeech {
public:
    // Empty when both tools are found; otherwise a message for the failing test.
    static QString missingTools();

    // Writes `phrase` spoken in US English at 140 words a minute to `wavPath` as mono WAV
    // at `sampleRate`. `scratchDir` holds the intermediate file.
    static bool synthesize(const QString& phrase, const QString& wavPath, int sampleRate,
                           const QString& scratchDir);

    // Starts `player` playing `phrase` into 1-based `channel` of the PulseAudio fixture's
    // 4-channel test sink at 48 kHz, with a second of silence before and two after; every
    // other channel stays silent. Returns false when the audio could not be made or the
    // player did not start.
    static bool playIntoTestSink(QProcess& player, const QString& phrase, int channel,
                                 const QString& scratchDir);

    // Makes the Whisper engine run `standInTool` (the PocketSphinx stand-in of tests/fakes),
    // which hears only the test phrases: "open the stage door", "turn on the lights", "start
    // the show now", "cue the band" and "stop the music". Writes its grammar and an empty
    // model file into `dir` and sets the engine's variables in `env`. Empty on success,
    // otherwise a message for the failing test.
    static QString useWhisperStandIn(ScopedEnvironment& env, const QString& dir,
                                     const QByteArray& standInTool);
};
