// Stand-in for sherpa-onnx-offline (release 1.13.2): the WAV path is the last argument;
// the whole log and the JSON result go to standard error, as the real tool writes them.
// Records each run in FAKE_TOOL_LOG. Steered by FAKE_SHERPA_TEXT (the recognised text),
// FAKE_SHERPA_PLAIN (print the text alone on standard output instead of the JSON line),
// FAKE_SHERPA_STDERR and FAKE_SHERPA_EXIT (a failure), FAKE_SHERPA_DELAY_MS and
// FAKE_SHERPA_STDERR_FLOOD.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "fake_tool_support.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString wav = arguments.value(arguments.size() - 1);
    fakeRecordRun(QStringLiteral("sherpa-onnx-offline"), arguments, wav);

    // A failing run writes exactly FAKE_SHERPA_STDERR, so tests can check it verbatim.
    const int exitCode = fakeEnvironmentInt("FAKE_SHERPA_EXIT", 0);
    if (exitCode != 0) {
        fakeDelayAndFlood("SHERPA");
        const QByteArray standardError = fakeEnvironment("FAKE_SHERPA_STDERR");
        std::fwrite(standardError.constData(), 1, std::size_t(standardError.size()), stderr);
        return exitCode;
    }
    std::fprintf(stderr,
                 "/project/sherpa-onnx/csrc/parse-options.cc:Read:372 %s\n\n"
                 "OfflineRecognizerConfig(feat_config=FeatureExtractorConfig(sampling_rate=16000, "
                 "feature_dim=80), model_config=OfflineModelConfig(num_threads=4, debug=False, "
                 "provider=\"cpu\"), decoding_method=\"greedy_search\")\n"
                 "Creating recognizer ...\n",
                 qPrintable(arguments.join(QLatin1Char(' '))));
    std::fflush(stderr);
    fakeDelayAndFlood("SHERPA");

    const FakeWAVInfo info = fakeReadWavInfo(wav);
    if (info.sampleRate == 0) {
        std::fprintf(stderr, "Failed to read '%s'\n", qPrintable(wav));
        return 255;
    }
    const QString text = QString::fromUtf8(fakeEnvironment("FAKE_SHERPA_TEXT"));
    if (qEnvironmentVariableIsSet("FAKE_SHERPA_PLAIN")) {
        std::printf("%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    }
    const double seconds = double(info.frames) / info.sampleRate;
    std::fprintf(stderr, "Started\nDone!\n\n%s\n", qPrintable(wav));
    if (!qEnvironmentVariableIsSet("FAKE_SHERPA_PLAIN")) {
        const QJsonObject result{
            {QStringLiteral("lang"), QStringLiteral("<|zh|>")},
            {QStringLiteral("emotion"), QStringLiteral("<|NEUTRAL|>")},
            {QStringLiteral("event"), QStringLiteral("<|Speech|>")},
            {QStringLiteral("text"), text},
            {QStringLiteral("timestamps"), QJsonArray{0.0, 0.32}},
            {QStringLiteral("tokens"), QJsonArray{QStringLiteral("{"), QStringLiteral("}")}},
            {QStringLiteral("words"), QJsonArray{}},
        };
        std::fprintf(stderr, "%s\n",
                     QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    }
    std::fprintf(stderr,
                 "----\nnum threads: 4\ndecoding method: greedy_search\n"
                 "Elapsed seconds: 0.123 s\nReal time factor (RTF): 0.123 / %.3f = 0.041\n",
                 seconds);
    return 0;
}
