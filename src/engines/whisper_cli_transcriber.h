#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "engines/offline_transcriber.h"

// The transcriber of one channel with the `whisper` engine: the shared offline
// transcriber with the Whisper profile ("MURMELOT_WHISPER" tuning, "Whisper" log
// category, queue "com.murmelot.whisper.channel.<UUID>") and runWhisperCLI() as its
// recognise operation.
class WhisperCLITranscriber {
public:
    // Callbacks, thread rules and stop() are those of OfflineTranscriber.
    static std::shared_ptr<OfflineTranscriber> create(OfflineTranscriber::Options options);

    // Runs whisper-cli once on the request's WAV file and returns the cleaned text, or ""
    // after reporting why through the transcriber (onError for a missing tool or model, a
    // launch failure, a non-zero exit, a time-out or a crash; onStatus when the tool
    // succeeded without text). Blocks until the tool has exited: run it on the tool queue.
    // The tool gets ten times the audio's length (at least 30 s) before it is stopped.
    static QString runWhisperCLI(OfflineTranscriber& transcriber,
                                 const RecognitionRequest& request);

    // The whisper-cli arguments for one run, with the Whisper tool keys read from the
    // environment now.
    static QStringList arguments(const QString& modelPath, const QString& wavPath,
                                 const QString& outputBase, const QString& localeIdentifier);
    // The WAV path without its extension followed by "-whisper"; the tool adds ".txt".
    static QString outputBase(const QString& wavPath);
};
