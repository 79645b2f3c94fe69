/*
 * Tests what surrounds one run of the offline recognition tool: parsing its reply, reading WAV
 * files, wording its failures, and the complete call against a fake tool. The run tests write a
 * WAV into m_dir, steer the fake through environment variables, call runSherpaOnnxOffline() and,
 * where the command line matters, read back the JSON lines logged by the fake. init() gives every
 * row a new log and an empty error list, so counts start at zero. Errors come through a callback
 * into m_errors, possibly after the call has returned, so a test that expects one waits for it.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>

#include "engines/recognition_reply.h"
#include "engines/sherpa_onnx_offline_runner.h"
#include "engines/tool_output_text.h"
#include "engines/wav_reader.h"
#include "engines/wav_writer.h"
#include "platform/process_runner.h"
#include "scoped_environment.h"

namespace {

// A RIFF/WAVE file with any format tag, sample width and channel count; `frames` holds
// the raw little-endian data.
QByteArray wavFile(quint16 tag, quint16 channels, quint32 rate, quint16 bits,
                   const QByteArray& data, bool withListChunk = false) {
    // Both helpers fill a zeroed buffer of the exact width through qToLittleEndian, so the header
    // has the byte order RIFF requires on any host.
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    // Bytes per frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4. The byte rate is
    // derived from it, so the 8000 Hz stereo row gets 32000 in its header.
    const quint16 align = quint16(channels * bits / 8);
    QByteArray fmt =
        le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    // RIFF tag, size, WAVE, the format tag and its size take 20 bytes, so the 16-byte format block
    // starts at byte 20 and the next chunk at byte 36. wavFormats() and wavErrors_data() cut files
    // at these offsets; a change of layout here must be carried over to them.
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(quint32(fmt.size())) + fmt;
    // The chunk declares 5 bytes but occupies 6, because RIFF pads an odd chunk without counting
    // the pad byte. A reader that advances by the declared size alone would look for the data tag
    // one byte too early.
    if (withListChunk)
        body += QByteArray("LIST") + le32(5) + QByteArray("INFOx") + QByteArray(1, 0);
    body += QByteArray("data") + le32(quint32(data.size())) + data;
    // The RIFF size counts what comes after the size field itself, which is exactly body, WAVE tag
    // included.
    return "RIFF" + le32(quint32(body.size())) + body;
}

// Takes raw integers rather than floats, so a row can hold -32768, which a float between -1 and 1
// scaled by 32767 cannot reach.
QByteArray int16Data(std::initializer_list<qint16> samples) {
    QByteArray data;
    for (const qint16 s : samples) {
        QByteArray b(2, 0);
        qToLittleEndian(s, b.data());
        data += b;
    }
    return data;
}

// Counterpart of int16Data() for format tag 3, with four bytes per sample. Nothing is clamped, so
// -1.5 goes into the file as it is.
QByteArray floatData(std::initializer_list<float> samples) {
    QByteArray data;
    for (const float s : samples) {
        QByteArray b(4, 0);
        qToLittleEndian(s, b.data());
        data += b;
    }
    return data;
}

// Returns a null path when the file cannot be opened or is written short, so the reading step of
// the test then fails. The local QFile flushes and closes as the function returns, before the
// caller opens the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A log that cannot be opened gives an empty list, so a tool that never ran shows up as zero runs.
// The newline after the last entry leaves an empty piece in the split, which is skipped so that it
// doesn't count as a run.
QList<QJsonObject> readRuns(const QString& logPath) {
    QFile log(logPath);
    QList<QJsonObject> runs;
    if (!log.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.isEmpty())
            runs << QJsonDocument::fromJson(line).object();
    }
    return runs;
}

// Initialised by position, so the order of the fields in ModelPaths matters: folder, tokens and
// single model are set, and the four parts used by Qwen stay empty. No test here creates these
// files; the paths serve to be compared with the logged arguments.
const SherpaOnnxBackend::ModelPaths kParaformer{QStringLiteral("/m/para"),
                                                QStringLiteral("/m/para/tokens.txt"),
                                                QStringLiteral("/m/para/model.int8.onnx"),
                                                {},
                                                {},
                                                {},
                                                {}};
// The reverse of kParaformer: tokens and single model stay empty and four separate parts are
// filled. The qwen row accordingly expects four path arguments and no --tokens.
const SherpaOnnxBackend::ModelPaths kQwen{QStringLiteral("/m/q"),
                                          {},
                                          {},
                                          QStringLiteral("/m/q/conv_frontend.onnx"),
                                          QStringLiteral("/m/q/encoder.int8.onnx"),
                                          QStringLiteral("/m/q/decoder.int8.onnx"),
                                          QStringLiteral("/m/q/tokenizer")};

}  // namespace

// One object serves the whole run, so m_dir and the two counters carry on from row to row, while
// the environment, the log path and the error list are renewed around each one.
class TestSherpaOnnxOffline : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and, for data-driven ones, before every row.
    // The counter makes the log names runs-1.jsonl, runs-2.jsonl and so on, so readRuns() cannot
    // pick up runs of an earlier row.
    void init() {
        QVERIFY(m_dir.isValid());
        m_env = std::make_unique<ScopedEnvironment>();
        m_logPath = m_dir.filePath(QStringLiteral("runs-%1.jsonl").arg(++m_case));
        m_env->set("FAKE_TOOL_LOG", m_logPath.toLocal8Bit());
        // Clears what the surrounding shell may have set, so a row sees just the variables it sets
        // itself. A new variable that a test sets through m_env and that could leak in from
        // outside belongs in this list too.
        for (const char* name :
             {"FAKE_SHERPA_TEXT", "FAKE_SHERPA_PLAIN", "FAKE_SHERPA_EXIT", "FAKE_SHERPA_STDERR",
              "FAKE_SHERPA_DELAY_MS", "FAKE_SHERPA_STDERR_FLOOD", "MURMELOT_FUNASR_THREADS",
              "MURMELOT_SENSEVOICE_LANGUAGE", "MURMELOT_SENSEVOICE_USE_ITN"}) {
            m_env->unset(name);
        }
        m_errors.clear();
    }
    void cleanup() { m_env.reset(); }

    // Taken together the rows ask for this order: the whole reply as a JSON object with a string
    // under text, then the last line that is such an object, then the reply as plain text. Tags
    // are stripped and white space is tidied on the way, so "hello  there " with two spaces inside
    // becomes "hello there".
    void replies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("tagged JSON") << QStringLiteral(R"({"text":"<|zh|><|NEUTRAL|>你好 世界"})")
                                     << QStringLiteral("你好 世界");
        QTest::newRow("leading white space before JSON")
            << QStringLiteral(" \n\t{\"lang\":\"<|en|>\",\"text\":\"hello  there \"}\n")
            << QStringLiteral("hello there");
        // Without a text field the reply is handled as plain text, where tags are still removed:
        // the language tag inside the value disappears while braces and key stay.
        QTest::newRow("object without text goes whole")
            << QStringLiteral(R"({"lang":"<|zh|>"})") << QStringLiteral(R"({"lang":""})");
        QTest::newRow("text that is not a string")
            << QStringLiteral(R"({"text":5})") << QStringLiteral(R"({"text":5})");
        QTest::newRow("plain") << QStringLiteral("hello") << QStringLiteral("hello");
        QTest::newRow("plain with tags")
            << QStringLiteral("<|ja|> こんにちは ") << QStringLiteral("こんにちは");
        QTest::newRow("broken JSON")
            << QStringLiteral("{\"text\": \"a") << QStringLiteral("{\"text\": \"a");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("pretty-printed object")
            << QStringLiteral("{\n  \"text\": \"灯光\"\n}") << QStringLiteral("灯光");
        // Two lines hold a JSON object, and neither the earlier one nor the RTF line after the
        // last one may win. The tag within the winning text is removed as well.
        QTest::newRow("log around the result: the last JSON line wins")
            << QStringLiteral(
                   "Creating recognizer ...\n{\"text\":\"first\"}\nStarted\n"
                   "{\"lang\":\"<|zh|>\",\"text\":\"<|zh|>最后\"}\n----\nRTF: 0.1")
            << QStringLiteral("最后");
        // An empty string is a result in its own right. Falling back to the plain text here would
        // turn the log words Started and Done into a transcript.
        QTest::newRow("an empty text in the JSON line is the answer")
            << QStringLiteral("Started\n{\"text\":\"\"}\nDone") << QString();
    }
    void replies() {
        QFETCH(QString, reply);
        QFETCH(QString, text);
        QCOMPARE(parseRecognitionReply(reply), text);
    }

    void wavSamplesOfTheWriter() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("w.wav"));
        const std::vector<float> written{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f};
        // The writer reports failure through its return value, so a false result means the file
        // was written.
        QVERIFY(!writeMonoPCM16WAV(written, 48000, path));
        MurmelotError error;
        const auto read = readWAVSamples(path, &error);
        QVERIFY2(read, qPrintable(error.description));
        QCOMPARE(read->sampleRate, 48000);
        QCOMPARE(read->samples.size(), written.size());
        // Storing 16-bit integers loses up to one step of 1/32767. For 0.5 the scaled value is
        // 16383.5, which has to become a whole number, so the sample returns about 0.000015 off.
        for (std::size_t i = 0; i < written.size(); ++i)
            QVERIFY(std::abs(read->samples[i] - written[i]) < 1.0f / 32767);
        // Full scale comes back exactly: the writer and the reader share the 32767 scale.
        QCOMPARE(read->samples[3], 1.0f);
        QCOMPARE(read->samples[4], -1.0f);
    }

    void wavFormats_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<float>>("samples");
        // -32768 / 32767 is about -1.00003. The reader is expected to divide by the writer's scale
        // and not to clamp, so code that takes its samples must cope with values slightly outside
        // -1 to 1.
        QTest::newRow("int16 -32768 reads below -1")
            << wavFile(1, 1, 16000, 16, int16Data({-32768, 32767})) << 16000
            << QList<float>{-32768.0f / 32767.0f, 1.0f};
        QTest::newRow("float keeps its values")
            << wavFile(3, 1, 44100, 32, floatData({0.125f, -1.5f})) << 44100
            << QList<float>{0.125f, -1.5f};
        // The data is interleaved: the frames are (32767, 0) and (-32767, 0). Zeros in the result
        // would mean that the second channel was read or mixed in.
        QTest::newRow("stereo gives the first channel")
            << wavFile(1, 2, 8000, 16, int16Data({32767, 0, -32767, 0})) << 8000
            << QList<float>{1.0f, -1.0f};
        QTest::newRow("other chunks are skipped")
            << wavFile(3, 1, 22050, 32, floatData({0.5f}), true) << 22050 << QList<float>{0.5f};
        QTest::newRow("extensible float") << wavFile(0xFFFE, 1, 16000, 32, floatData({0.75f}))
                                          << 16000 << QList<float>{};  // see below
        // A data chunk of length zero is a valid file with no samples, unlike the row in
        // wavErrors_data() where the chunk itself is absent.
        QTest::newRow("no frames")
            << wavFile(1, 1, 48000, 16, QByteArray()) << 48000 << QList<float>{};
    }
    void wavFormats() {
        QFETCH(QByteArray, file);
        QFETCH(int, rate);
        QFETCH(QList<float>, samples);
        QTemporaryDir dir;
        QByteArray bytes = file;
        // wavFile() writes a 16-byte format block, which has no room for the sub-format that tag
        // 0xFFFE calls for. This row therefore keeps those 16 bytes, extends them, rebuilds the
        // file, and replaces the empty sample list from the table.
        if (QByteArray(QTest::currentDataTag()) == "extensible float") {
            // An extensible header of 40 bytes whose sub-format begins with the float tag.
            QByteArray fmt = file.mid(20, 16);
            // The additions are the extension size (22), the valid bits (32), the channel mask and
            // the 16-byte sub-format. 16 + 2 + 2 + 4 + 16 makes 40, the hex 28 written as chunk
            // size below.
            fmt += QByteArray::fromHex("1600") + QByteArray::fromHex("2000") +
                   QByteArray::fromHex("04000000") +
                   QByteArray::fromHex("0300000000001000800000aa00389b71");
            QByteArray body = "WAVEfmt " + QByteArray::fromHex("28000000") + fmt + "data" +
                              QByteArray::fromHex("04000000") + floatData({0.75f});
            QByteArray size(4, 0);
            qToLittleEndian(quint32(body.size()), size.data());
            bytes = "RIFF" + size + body;
            samples = {0.75f};
        }
        const QString path = writeFile(dir, QStringLiteral("f.wav"), bytes);
        MurmelotError error;
        const auto read = readWAVSamples(path, &error);
        QVERIFY2(read, qPrintable(error.description));
        QCOMPARE(read->sampleRate, rate);
        // Comparing lists is exact, without a tolerance. That works because 0.125, -1.5, 0.5 and
        // 0.75 have exact binary forms and the 16-bit rows compute their expectation with the same
        // division.
        QCOMPARE(QList<float>(read->samples.begin(), read->samples.end()), samples);
    }

    // Two groups of errors are kept apart: a file that cannot be read or parsed gets code 1 or 2
    // in the reader's domain, while a well-formed file in an unsupported format gets the engine's
    // domain, code 11 and a fixed message.
    void wavErrors_data() {
        QTest::addColumn<QByteArray>("file");  // empty: no file at all
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("Murmelot.WavReader") << 1
                                 << QString();
        QTest::newRow("not RIFF") << QByteArray("hello, this is text")
                                  << QStringLiteral("Murmelot.WavReader") << 2 << QString();
        // The cut at byte 36 falls right before the data tag, so the header and the format block
        // are complete and nothing follows them.
        QTest::newRow("no data chunk") << wavFile(1, 1, 16000, 16, QByteArray()).left(36)
                                       << QStringLiteral("Murmelot.WavReader") << 2 << QString();
        // Six bytes are two whole frames of 24-bit mono, so the sample width is the one thing for
        // the reader to object to.
        QTest::newRow("24-bit") << wavFile(1, 1, 16000, 24, QByteArray(6, 1))
                                << QStringLiteral("SherpaOnnxWebSocketEngine") << 11
                                << QStringLiteral("不支持的 WAV 格式");
        QTest::newRow("64-bit float") << wavFile(3, 1, 16000, 64, QByteArray(16, 0))
                                      << QStringLiteral("SherpaOnnxWebSocketEngine") << 11
                                      << QStringLiteral("不支持的 WAV 格式");
        QTest::newRow("8-bit") << wavFile(1, 1, 8000, 8, QByteArray(4, 0))
                               << QStringLiteral("SherpaOnnxWebSocketEngine") << 11
                               << QStringLiteral("不支持的 WAV 格式");
    }
    void wavErrors() {
        QFETCH(QByteArray, file);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QTemporaryDir dir;
        const QString path = file.isEmpty() ? dir.filePath(QStringLiteral("absent.wav"))
                                            : writeFile(dir, QStringLiteral("e.wav"), file);
        MurmelotError error;
        QVERIFY(!readWAVSamples(path, &error));
        QCOMPARE(error.domain, domain);
        QCOMPARE(error.code, code);
        // An empty expectation means the wording is left open; the last check still demands that
        // some description is set.
        if (!description.isEmpty())
            QCOMPARE(error.description, description);
        QVERIFY(!error.description.isEmpty());
    }

    void toolFailureMessages_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("message");  // empty: no failure
        using O = ProcessResult::Outcome;
        QTest::newRow("success") << int(O::finished) << 0 << QByteArray("log") << QString();
        QTest::newRow("exit 2") << int(O::finished) << 2 << QByteArray("bad model\n")
                                << QStringLiteral("tool 退出码 2。bad model\n");
        QTest::newRow("exit 1 silent")
            << int(O::finished) << 1 << QByteArray() << QStringLiteral("tool 退出码 1。");
        // The bytes ff and fe never occur in UTF-8, so the text cannot be decoded and the message
        // ends after the exit code, as it does for a silent tool.
        QTest::newRow("invalid UTF-8 on stderr counts as empty")
            << int(O::finished) << 3 << QByteArray("\xff\xfe") << QStringLiteral("tool 退出码 3。");
        QTest::newRow("launch") << int(O::failedToStart) << -1 << QByteArray()
                                << QStringLiteral("启动 tool 失败: why");
        QTest::newRow("time limit") << int(O::timedOut) << -1 << QByteArray("stuck")
                                    << QStringLiteral("tool 运行超时（30 秒），已终止。stuck");
        QTest::newRow("signal") << int(O::crashed) << -1 << QByteArray()
                                << QStringLiteral("tool 异常终止: why。");
    }
    void toolFailureMessages() {
        QFETCH(int, outcome);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, message);
        ProcessResult result;
        result.outcome = ProcessResult::Outcome(outcome);
        result.exitCode = exitCode;
        result.standardError = standardError;
        // errorText is filled in for the three outcomes without a regular exit. The launch and
        // signal rows expect it in the message, whereas the time limit row expects the limit of 30
        // seconds passed below.
        if (result.outcome != ProcessResult::Outcome::finished)
            result.errorText = QStringLiteral("why");
        const auto failure = toolFailureMessage(QStringLiteral("tool"), result, 30);
        QCOMPARE(failure.value_or(QString()), message);
    }

    // The lists are compared as a whole, so the order of the arguments and the spelling of
    // numbers, such as 1e-06 for the temperature, are part of what is checked.
    void oneShotArgumentsAndRealLayout_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("arguments");  // without the WAV path
        QTest::newRow("funasr") << int(SherpaOnnxBackend::funasr) << QStringLiteral("zh-CN")
                                << QStringList{
                                       QStringLiteral("--tokens=/m/para/tokens.txt"),
                                       QStringLiteral("--paraformer=/m/para/model.int8.onnx"),
                                       QStringLiteral("--num-threads=2")};
        // The locale zh-Hant-HK has to shrink to its language, zh. init() has cleared the language
        // and ITN variables, so the row shows what applies without them.
        QTest::newRow("senseVoice zh-Hant-HK")
            << int(SherpaOnnxBackend::senseVoice) << QStringLiteral("zh-Hant-HK")
            << QStringList{QStringLiteral("--tokens=/m/para/tokens.txt"),
                           QStringLiteral("--sense-voice-model=/m/para/model.int8.onnx"),
                           QStringLiteral("--sense-voice-language=zh"),
                           QStringLiteral("--sense-voice-use-itn=true"),
                           QStringLiteral("--num-threads=2")};
        QTest::newRow("qwen")
            << int(SherpaOnnxBackend::qwen) << QStringLiteral("en-US")
            << QStringList{QStringLiteral("--qwen3-asr-conv-frontend=/m/q/conv_frontend.onnx"),
                           QStringLiteral("--qwen3-asr-encoder=/m/q/encoder.int8.onnx"),
                           QStringLiteral("--qwen3-asr-decoder=/m/q/decoder.int8.onnx"),
                           QStringLiteral("--qwen3-asr-tokenizer=/m/q/tokenizer"),
                           QStringLiteral("--qwen3-asr-max-new-tokens=128"),
                           QStringLiteral("--qwen3-asr-max-total-len=512"),
                           QStringLiteral("--qwen3-asr-temperature=1e-06"),
                           QStringLiteral("--qwen3-asr-top-p=0.8"),
                           QStringLiteral("--qwen3-asr-seed=42"),
                           QStringLiteral("--num-threads=2")};
    }
    void oneShotArgumentsAndRealLayout() {
        QFETCH(int, family);
        QFETCH(QString, locale);
        QFETCH(QStringList, arguments);
        const SherpaOnnxBackend backend = SherpaOnnxBackend::Family(family);
        // The variable name is built from the family's own prefix, so one line serves all three
        // rows, and each of them expects --num-threads=2 as proof that it was read.
        m_env->set((backend.environmentPrefix() + QStringLiteral("_THREADS")).toLatin1(), "2");
        m_env->set("FAKE_SHERPA_TEXT", "<|zh|>灯光 准备");
        // Half a second at 16000 Hz makes 8000 samples, the count the fake must report below after
        // opening the file it was given.
        const QString wav = writeWav(0.5, 16000);
        const QString text =
            run(backend, backend == SherpaOnnxBackend::qwen ? kQwen : kParaformer, wav, locale);
        // The fake writes its whole log and the JSON line to standard error.
        QCOMPARE(text, QStringLiteral("灯光 准备"));
        const auto runs = readRuns(m_logPath);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].value(QStringLiteral("args")).toVariant().toStringList(),
                 arguments + QStringList{wav});
        QCOMPARE(runs[0].value(QStringLiteral("wavRate")).toInt(), 16000);
        QCOMPARE(runs[0].value(QStringLiteral("wavSamples")).toInt(), 8000);
        QCOMPARE(m_errors, QStringList());
    }

    void plainTextOnStandardOutput() {
        m_env->set("FAKE_SHERPA_TEXT", "hello world");
        m_env->set("FAKE_SHERPA_PLAIN", "1");
        // Without a JSON line the whole output is the reply: the tool's log comes along.
        const QString text = run(SherpaOnnxBackend::funasr, kParaformer, writeWav(0.2, 16000));
        QVERIFY2(text.startsWith(QLatin1String("hello world ")), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("Creating recognizer")));
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<int>("tool");  // 0: the fake, 1: none, 2: not runnable
        QTest::addColumn<QString>("error");
        QTest::newRow("exit 1, silent stderr") << QByteArray("1") << QByteArray() << 0
                                               << QStringLiteral("sherpa-onnx-offline 退出码 1。");
        QTest::newRow("exit 3 keeps stderr untrimmed")
            << QByteArray("3") << QByteArray("  model missing\n") << 0
            << QStringLiteral("sherpa-onnx-offline 退出码 3。  model missing\n");
        QTest::newRow("no tool") << QByteArray() << QByteArray() << 1
                                 << QStringLiteral("未找到 sherpa-onnx-offline");
        QTest::newRow("cannot launch") << QByteArray() << QByteArray() << 2
                                       << QStringLiteral("启动 sherpa-onnx-offline 失败: ");
    }
    void failures() {
        QFETCH(QByteArray, exitCode);
        QFETCH(QByteArray, standardError);
        QFETCH(int, tool);
        QFETCH(QString, error);
        // The exit code is set just for rows that name one; the two rows without a usable tool
        // never get as far as the fake.
        if (!exitCode.isEmpty())
            m_env->set("FAKE_SHERPA_EXIT", exitCode);
        m_env->set("FAKE_SHERPA_STDERR", standardError);
        m_env->set("FAKE_SHERPA_TEXT", "never");
        std::optional<QString> toolPath = QStringLiteral(FAKE_SHERPA_ONNX_OFFLINE);
        if (tool == 1)
            toolPath.reset();
        if (tool == 2)
            toolPath = m_dir.path();  // a folder cannot be run
        const QString text = run(SherpaOnnxBackend::funasr, kParaformer, writeWav(0.2, 16000),
                                 QStringLiteral("zh-CN"), toolPath);
        QCOMPARE(text, QString());
        // Reported on the main thread, after the run returned.
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 10000);
        // When the launch fails, the system's own reason follows the prefix and its wording
        // varies, so the common check stops at the start of the text. For the fake the whole
        // message is known and compared in full.
        QVERIFY2(m_errors[0].startsWith(error), qPrintable(m_errors[0]));
        if (tool == 0)
            QCOMPARE(m_errors[0], error);
    }

    // A pipe holds a limited amount, so a tool that writes 1048576 bytes blocks until someone
    // reads. A runner that waited for the exit before reading standard error would hang here, and
    // the JSON line must still be found in all that output.
    void chattyToolDoesNotStall() {
        m_env->set("FAKE_SHERPA_TEXT", "仍然可用");
        m_env->set("FAKE_SHERPA_STDERR_FLOOD", "1048576");
        QCOMPARE(run(SherpaOnnxBackend::funasr, kParaformer, writeWav(0.2, 16000)),
                 QStringLiteral("仍然可用"));
    }

private:
    // Each call uses a new file name, so an earlier segment is never overwritten. The sample count
    // is seconds * rate, for example 0.2 * 16000 = 3200, and a null path signals that writing
    // failed.
    QString writeWav(double seconds, int rate) {
        std::vector<float> samples(std::size_t(seconds * rate));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * float(std::sin(0.05 * double(i)));
        const QString path = m_dir.filePath(QStringLiteral("seg-%1.wav").arg(++m_files));
        if (writeMonoPCM16WAV(samples, rate, path))
            return {};
        return path;
    }
    // An empty optional for the tool stands for a tool that was not found. The callback captures
    // this and no local variable, because it may be called after this function has returned.
    QString run(SherpaOnnxBackend backend, const SherpaOnnxBackend::ModelPaths& paths,
                const QString& wav, const QString& locale = QStringLiteral("zh-CN"),
                std::optional<QString> tool = QStringLiteral(FAKE_SHERPA_ONNX_OFFLINE)) {
        return runSherpaOnnxOffline(backend, tool, paths, wav, locale,
                                    [this](const QString& e) { m_errors << e; });
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnvironment> m_env;
    QString m_logPath;
    QStringList m_errors;
    int m_case = 0;
    int m_files = 0;
};

// No window system is needed, but the application object is: QTRY_* runs its event loop so that
// errors reported later can arrive.
QTEST_GUILESS_MAIN(TestSherpaOnnxOffline)
#include "tst_sherpa_onnx_offline.moc"
