#include "test_speech.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "scoped_environment.h"

namespace {
QString espeak() {
    return QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
}
QString sox() {
    return QStandardPaths::findExecutable(QStringLiteral("sox"));
}

bool speakRaw(const QString& phrase, const QString& path) {
    // execute() waits for the tool and returns a negative value when it cannot start or crashes,
    // so the comparison with 0 covers that as well as the tool's own errors.
    return QProcess::execute(espeak(),
                             {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                              QStringLiteral("140"), QStringLiteral("-w"), path, phrase}) == 0;
}
}  // namespace

QString TestSpeech::missingTools() {
    if (espeak().isEmpty() || sox().isEmpty())
        return QStringLiteral(
            "espeak-ng and sox are needed (scripts/install-deps.sh installs them)");
    return {};
}

bool TestSpeech::synthesize(const QString& phrase, const QString& wavPath, int sampleRate,
                            const QString& scratchDir) {
    const QString raw = QDir(scratchDir).filePath(QStringLiteral("espeak-raw.wav"));
    // Old files go first, so that output of an earlier call cannot pass for this one's.
    QFile::remove(raw);
    QFile::remove(wavPath);
    return speakRaw(phrase, raw) &&
           QProcess::execute(
               sox(), {raw, QStringLiteral("-r"), QString::number(sampleRate), wavPath}) == 0;
}

bool TestSpeech::playIntoTestSink(QProcess& player, const QString& phrase, int channel,
                                  const QString& scratchDir) {
    const QString raw = QDir(scratchDir).filePath(QStringLiteral("espeak-raw.wav"));
    const QString placed = QDir(scratchDir).filePath(QStringLiteral("placed.raw"));
    if (!speakRaw(phrase, raw))
        return false;
    QStringList arguments{raw,
                          QStringLiteral("-t"),
                          QStringLiteral("raw"),
                          QStringLiteral("-e"),
                          QStringLiteral("floating-point"),
                          QStringLiteral("-b"),
                          QStringLiteral("32"),
                          QStringLiteral("-r"),
                          QStringLiteral("48000"),
                          placed,
                          QStringLiteral("remix")};
    // remix makes one output channel for each argument, 0 meaning silence: channel 3 gives "0 0 1
    // 0". A number outside 1 to 4 would leave all four silent.
    for (int i = 1; i <= 4; ++i)
        arguments << (i == channel ? QStringLiteral("1") : QStringLiteral("0"));
    arguments << QStringLiteral("pad") << QStringLiteral("1") << QStringLiteral("2");
    if (QProcess::execute(sox(), arguments) != 0)
        return false;
    // The raw file has no header, so format, rate and channel count must match what sox was told
    // above.
    player.start(
        QStringLiteral("pacat"),
        {QStringLiteral("--playback"), QStringLiteral("--raw"),
         QStringLiteral("--device=murmelot_test_sink"), QStringLiteral("--format=float32le"),
         QStringLiteral("--rate=48000"), QStringLiteral("--channels=4"),
         QStringLiteral("--channel-map=aux0,aux1,aux2,aux3"), placed});
    // Waits only for the start: the player still needs placed.raw afterwards, so the scratch
    // folder must outlast the playback.
    return player.waitForStarted(30000);
}

QString TestSpeech::useWhisperStandIn(ScopedEnvironment& env, const QString& dir,
                                      const QByteArray& standInTool) {
    const QString grammar = QDir(dir).filePath(QStringLiteral("phrases.jsgf"));
    QFile file(grammar);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("#JSGF V1.0;\n"
                   "grammar murmelot;\n"
                   "public <phrase> = open the stage door | turn on the lights | "
                   "start the show now | cue the band | stop the music;\n") < 0)
        return QStringLiteral("cannot write ") + grammar;
    // Closing flushes the grammar to disk before another process reads it.
    file.close();
    QFile model(QDir(dir).filePath(QStringLiteral("ggml-standin.bin")));
    if (!model.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + model.fileName();
    // Set only once both files exist, so a failure above leaves the environment untouched.
    env.set("WHISPER_STANDIN_JSGF", grammar.toLocal8Bit());
    env.set("MURMELOT_WHISPER_CLI_PATH", standInTool);
    env.set("MURMELOT_WHISPER_MODEL_PATH", model.fileName().toLocal8Bit());
    return {};
}
