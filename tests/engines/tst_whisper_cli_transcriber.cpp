#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "engines/wav_writer.h"
#include "engines/whisper_cli_transcriber.h"
#include "fake_clock.h"
#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/serial_queue.h"
#include "scoped_environment.h"

namespace {

// Cleared before each test, so that neither the developer's shell nor an earlier row can change a
// run. A new variable that steers the tool or the transcriber belongs here too, or results will
// depend on the machine.
const char* const kSteering[] = {
    "FAKE_WHISPER_TEXT",         "FAKE_WHISPER_STDOUT_TEXT",   "FAKE_WHISPER_STDERR",
    "FAKE_WHISPER_EXIT",         "FAKE_WHISPER_NO_FILE",       "FAKE_WHISPER_SILENT",
    "FAKE_WHISPER_DELAY_MS",     "FAKE_WHISPER_STDERR_FLOOD",  "MURMELOT_WHISPER_THREADS",
    "MURMELOT_WHISPER_BEAM",     "MURMELOT_WHISPER_PROMPT",    "MURMELOT_WHISPER_NO_SPEECH_THOLD",
    "MURMELOT_WHISPER_STREAM",   "MURMELOT_WHISPER_USE_VAD",   "MURMELOT_IMPULSIVE_REJECT",
    "MURMELOT_WHISPER_CLI_PATH", "MURMELOT_WHISPER_MODEL_PATH"};

// The fixed head of the command line, with M, W and B in place of the model, the WAV file and the
// output base. The lists are compared element by element, so the order is part of what is checked;
// optional arguments come after the last entry.
QStringList baseArguments(const QString& language = QStringLiteral("zh")) {
    return {QStringLiteral("-m"),         QStringLiteral("M"),
            QStringLiteral("-f"),         QStringLiteral("W"),
            QStringLiteral("-otxt"),      QStringLiteral("-of"),
            QStringLiteral("B"),          QStringLiteral("--no-timestamps"),
            QStringLiteral("--language"), language,
            QStringLiteral("--no-gpu"),   QStringLiteral("-nt")};
}

// The log has one JSON object per line and per start of the tool, so the size of the list is the
// number of runs. A log that cannot be opened gives an empty list.
QList<QJsonObject> readRuns(const QString& logPath) {
    QFile log(logPath);
    QList<QJsonObject> runs;
    if (!log.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The newline at the end of the log leaves an empty last piece after the split, which is
        // not a run.
        if (!line.isEmpty())
            runs << QJsonDocument::fromJson(line).object();
    }
    return runs;
}

// A sine that repeats about every 90 samples, roughly 535 Hz at 48 kHz. Its RMS is the amplitude
// divided by the square root of 2, so 0.2 gives about 0.14. The phase starts at zero in every
// call.
std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = amplitude * float(std::sin(0.07 * double(i)));
    return samples;
}

}  // namespace

// The Whisper tool run against the stand-in whisper-cli (tests/fakes/fake_whisper_cli),
// with a real transcriber, real child processes and real files.
class TestWhisperCLITranscriber : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every row of its table.
    void init() {
        QVERIFY(m_dir.isValid());
        m_env = std::make_unique<ScopedEnvironment>();
        for (const char* name : kSteering)
            m_env->unset(name);
        // The folder is shared by all rows, so the counter gives each row its own log
        // (runs-1.jsonl, runs-2.jsonl and so on); with a common log, readRuns would also count the
        // runs of earlier rows.
        m_logPath = m_dir.filePath(QStringLiteral("runs-%1.jsonl").arg(++m_case));
        m_env->set("FAKE_TOOL_LOG", m_logPath.toLocal8Bit());
        m_model = m_dir.filePath(QStringLiteral("ggml-test.bin"));
        QFile model(m_model);
        QVERIFY(model.open(QIODevice::WriteOnly));
        m_env->set("MURMELOT_WHISPER_CLI_PATH", FAKE_WHISPER_CLI);
        m_env->set("MURMELOT_WHISPER_MODEL_PATH", m_model.toLocal8Bit());
        m_errors.clear();
        m_statuses.clear();
        m_texts.clear();
    }
    // Runs after each row, also after a failed one. The transcriber goes first, while the test's
    // environment still stands, and the empty pointer makes the next runOnce build a new one.
    void cleanup() {
        m_transcriber.reset();
        m_env.reset();
    }

    void arguments_data() {
        QTest::addColumn<QByteArrayList>("environment");  // NAME=value pairs
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("tail");  // after "-nt"
        // The threshold ends every argument list, and 0.52 stands when the variable is unset or
        // not accepted.
        const QStringList nth{QStringLiteral("-nth"), QStringLiteral("0.52")};
        QTest::newRow("defaults") << QByteArrayList{} << QStringLiteral("zh-CN") << nth;
        QTest::newRow("threads 8")
            << QByteArrayList{"MURMELOT_WHISPER_THREADS=8"} << QStringLiteral("zh-CN")
            << QStringList{QStringLiteral("-t"), QStringLiteral("8")} + nth;
        // The value is read as a number and written out again, so the plus sign is gone.
        QTest::newRow("threads +8")
            << QByteArrayList{"MURMELOT_WHISPER_THREADS=+8"} << QStringLiteral("zh-CN")
            << QStringList{QStringLiteral("-t"), QStringLiteral("8")} + nth;
        // Numbers out of range are dropped, not moved to the nearest limit: 0 and 33 both give no
        // -t at all.
        QTest::newRow("threads 0")
            << QByteArrayList{"MURMELOT_WHISPER_THREADS=0"} << QStringLiteral("zh-CN") << nth;
        QTest::newRow("threads 33")
            << QByteArrayList{"MURMELOT_WHISPER_THREADS=33"} << QStringLiteral("zh-CN") << nth;
        // The whole value must be a number; one blank after it is enough to have it ignored.
        QTest::newRow("threads 8 and a blank")
            << QByteArrayList{"MURMELOT_WHISPER_THREADS=8 "} << QStringLiteral("zh-CN") << nth;
        // A beam of 1 adds no argument, while the 5 in the next row adds -bs.
        QTest::newRow("beam 1") << QByteArrayList{"MURMELOT_WHISPER_BEAM=1"}
                                << QStringLiteral("zh-CN") << nth;
        // The variables are set in another order than the arguments come out: threads, beam,
        // prompt, threshold. The blanks around the prompt are handed on unchanged.
        QTest::newRow("threads, beam and prompt in order")
            << QByteArrayList{"MURMELOT_WHISPER_BEAM=5", "MURMELOT_WHISPER_THREADS=4",
                              "MURMELOT_WHISPER_PROMPT= 灯光 音响 "}
            << QStringLiteral("zh-CN")
            << QStringList{QStringLiteral("-t"),       QStringLiteral("4"),
                           QStringLiteral("-bs"),      QStringLiteral("5"),
                           QStringLiteral("--prompt"), QStringLiteral(" 灯光 音响 ")} +
                   nth;
        // A prompt of white space alone counts as no prompt.
        QTest::newRow("blank prompt")
            << QByteArrayList{"MURMELOT_WHISPER_PROMPT= \n\t "} << QStringLiteral("zh-CN") << nth;
        QTest::newRow("threshold 0.6")
            << QByteArrayList{"MURMELOT_WHISPER_NO_SPEECH_THOLD=0.6"} << QStringLiteral("zh-CN")
            << QStringList{QStringLiteral("-nth"), QStringLiteral("0.6")};
        // Both ends of the range from 0 to 1 are refused and give the default, while 0.6 is taken
        // as written.
        QTest::newRow("threshold 1") << QByteArrayList{"MURMELOT_WHISPER_NO_SPEECH_THOLD=1"}
                                     << QStringLiteral("zh-CN") << nth;
        QTest::newRow("threshold 0") << QByteArrayList{"MURMELOT_WHISPER_NO_SPEECH_THOLD=0"}
                                     << QStringLiteral("zh-CN") << nth;
        QTest::newRow("threshold word") << QByteArrayList{"MURMELOT_WHISPER_NO_SPEECH_THOLD=half"}
                                        << QStringLiteral("zh-CN") << nth;
        QTest::newRow("threshold after a blank")
            << QByteArrayList{"MURMELOT_WHISPER_NO_SPEECH_THOLD= 0.6"} << QStringLiteral("zh-CN")
            << nth;
        // Script and region play no part in the language argument; they matter later, when the
        // text is converted.
        QTest::newRow("zh-Hant-TW") << QByteArrayList{} << QStringLiteral("zh-Hant-TW") << nth;
        QTest::newRow("fr-FR") << QByteArrayList{} << QStringLiteral("fr-FR") << nth;
        QTest::newRow("en-GB") << QByteArrayList{} << QStringLiteral("en-GB") << nth;
    }
    void arguments() {
        QFETCH(QByteArrayList, environment);
        QFETCH(QString, locale);
        QFETCH(QStringList, tail);
        for (const QByteArray& pair : environment) {
            // Split at the first equals sign, so a value may hold more of them: A=b=c sets A to
            // b=c.
            const qsizetype eq = pair.indexOf('=');
            m_env->set(pair.left(eq).constData(), pair.mid(eq + 1));
        }
        // Languages other than Chinese and English are left to the tool's own detection, so fr-FR
        // gives auto.
        const QString language = locale.startsWith(QLatin1String("zh"))   ? QStringLiteral("zh")
                                 : locale.startsWith(QLatin1String("en")) ? QStringLiteral("en")
                                                                          : QStringLiteral("auto");
        // Only builds the list; no process is started.
        QCOMPARE(WhisperCLITranscriber::arguments(QStringLiteral("M"), QStringLiteral("W"),
                                                  QStringLiteral("B"), locale),
                 baseArguments(language) + tail);
    }

    void outputBase_data() {
        QTest::addColumn<QString>("wav");
        QTest::addColumn<QString>("base");
        QTest::newRow("tmp") << QStringLiteral("/tmp/x.wav") << QStringLiteral("/tmp/x-whisper");
        // Just the last extension is taken off, so a.b.wav keeps its first dot.
        QTest::newRow("two dots") << QStringLiteral("/tmp/a.b.wav")
                                  << QStringLiteral("/tmp/a.b-whisper");
        // The dot belongs to the folder, so nothing is cut; looking for the last dot in the whole
        // path would give /tmp/d-whisper.
        QTest::newRow("dot in a folder")
            << QStringLiteral("/tmp/d.d/x") << QStringLiteral("/tmp/d.d/x-whisper");
        QTest::newRow("no extension")
            << QStringLiteral("/tmp/x") << QStringLiteral("/tmp/x-whisper");
    }
    void outputBase() {
        QFETCH(QString, wav);
        QFETCH(QString, base);
        QCOMPARE(WhisperCLITranscriber::outputBase(wav), base);
    }

    void textFromTheOutputFile() {
        // The blanks, the newline and the marker for silence must all be gone from the result.
        m_env->set("FAKE_WHISPER_TEXT", "  灯光准备 [BLANK_AUDIO]\n");
        // With usable text in the output file, stdout must not be looked at.
        m_env->set("FAKE_WHISPER_STDOUT_TEXT", "stdout is not used");
        m_env->set("MURMELOT_WHISPER_THREADS", "3");
        const RecognitionRequest request = writeRequest(QStringLiteral("seg.wav"), 48000, 24000);
        QCOMPARE(runOnce(request), QStringLiteral("灯光准备"));
        const auto runs = readRuns(m_logPath);
        QCOMPARE(runs.size(), 1);
        // The tool adds .txt to this base, so the text lands in seg-whisper.txt beside the WAV
        // file.
        const QString base = m_dir.filePath(QStringLiteral("seg-whisper"));
        QStringList expected{QStringLiteral("-m"),
                             m_model,
                             QStringLiteral("-f"),
                             request.wavPath,
                             QStringLiteral("-otxt"),
                             QStringLiteral("-of"),
                             base,
                             QStringLiteral("--no-timestamps"),
                             QStringLiteral("--language"),
                             QStringLiteral("zh"),
                             QStringLiteral("--no-gpu"),
                             QStringLiteral("-nt"),
                             QStringLiteral("-t"),
                             QStringLiteral("3"),
                             QStringLiteral("-nth"),
                             QStringLiteral("0.52")};
        QCOMPARE(runs[0].value(QStringLiteral("args")).toVariant().toStringList(), expected);
        // The tool reports what it read from the WAV header, which shows that the file was
        // complete when the child process started.
        QCOMPARE(runs[0].value(QStringLiteral("wavRate")).toInt(), 48000);
        QCOMPARE(runs[0].value(QStringLiteral("wavSamples")).toInt(), 24000);
        // The runner deletes the text file once it has read it.
        QVERIFY(!QFile::exists(base + QStringLiteral(".txt")));
        expectNoReports();
    }

    void fallbacks_data() {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // The rows follow the order of the sources: the text file, then stdout, then stderr. A
        // source without usable text passes the turn to the next one.
        QTest::newRow("white-space file falls back to stdout")
            << QByteArrayList{"FAKE_WHISPER_TEXT= \n \n", "FAKE_WHISPER_STDOUT_TEXT=开始演出"}
            << QStringLiteral("zh-CN") << QStringLiteral("开始演出");
        QTest::newRow("no file: stdout without its log lines")
            << QByteArrayList{"FAKE_WHISPER_NO_FILE=1", "FAKE_WHISPER_STDOUT_TEXT=hello there"}
            << QStringLiteral("en-US") << QStringLiteral("hello there");
        QTest::newRow("no file, nothing on stdout: stderr")
            << QByteArrayList{"FAKE_WHISPER_NO_FILE=1", "FAKE_WHISPER_SILENT=1",
                              "FAKE_WHISPER_STDERR=from stderr\n"}
            << QStringLiteral("en-US") << QStringLiteral("from stderr");
        // The same tool output gives two results: zh-CN turns the characters into simplified ones,
        // and the row below keeps them for zh-Hant-TW.
        QTest::newRow("traditional becomes simplified for zh-CN")
            << QByteArrayList{"FAKE_WHISPER_TEXT=燈光準備"} << QStringLiteral("zh-CN")
            << QStringLiteral("灯光准备");
        QTest::newRow("zh-Hant-TW keeps traditional")
            << QByteArrayList{"FAKE_WHISPER_TEXT=燈光準備"} << QStringLiteral("zh-Hant-TW")
            << QStringLiteral("燈光準備");
        // The three bytes are not valid UTF-8. The file is then treated as having no text, instead
        // of giving replacement characters, and stdout is used.
        QTest::newRow("a file that is not UTF-8 counts as empty")
            << QByteArrayList{"FAKE_WHISPER_TEXT=\xff\xfe\xfd", "FAKE_WHISPER_STDOUT_TEXT=ok"}
            << QStringLiteral("en-US") << QStringLiteral("ok");
    }
    void fallbacks() {
        QFETCH(QByteArrayList, environment);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        for (const QByteArray& pair : environment) {
            const qsizetype eq = pair.indexOf('=');
            m_env->set(pair.left(eq).constData(), pair.mid(eq + 1));
        }
        // Made here because runOnce would otherwise build one for zh-CN, and the conversion
        // depends on the locale.
        makeTranscriber(locale);
        const RecognitionRequest request = writeRequest(QStringLiteral("f.wav"), 16000, 8000);
        QCOMPARE(runOnce(request), text);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("f-whisper.txt"))));
        expectNoReports();
    }

    void failuresReachOnError_data() {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<int>("paths");  // 0 fake tool, 1 missing tool, 2 folder, 3 no model,
                                         // 4 not runnable
        QTest::addColumn<QString>("error");
        // A non-zero exit code outweighs the text file, although the tool was given text to write.
        // The message keeps the tool's stderr with its newline.
        QTest::newRow("exit 2 with stderr")
            << QByteArrayList{"FAKE_WHISPER_EXIT=2", "FAKE_WHISPER_STDERR=failed to load model\n",
                              "FAKE_WHISPER_TEXT=ignored"}
            << 0 << QStringLiteral("whisper-cli 退出码 2。failed to load model\n");
        // The markers are filled in by the test, since the paths are known only at run time.
        QTest::newRow("missing tool")
            << QByteArrayList{} << 1 << QStringLiteral("Whisper CLI 或模型不存在。cli=%1 model=%2");
        QTest::newRow("tool path is a folder")
            << QByteArrayList{} << 2 << QStringLiteral("Whisper CLI 或模型不存在。cli=%1 model=%2");
        QTest::newRow("missing model")
            << QByteArrayList{} << 3 << QStringLiteral("Whisper CLI 或模型不存在。cli=%1 model=%2");
        // The reason that follows comes from the system, so just the start of the message is
        // compared for this row.
        QTest::newRow("executable that cannot be launched")
            << QByteArrayList{} << 4 << QStringLiteral("启动 whisper-cli 失败: ");
    }
    void failuresReachOnError() {
        QFETCH(QByteArrayList, environment);
        QFETCH(int, paths);
        QFETCH(QString, error);
        for (const QByteArray& pair : environment) {
            const qsizetype eq = pair.indexOf('=');
            m_env->set(pair.left(eq).constData(), pair.mid(eq + 1));
        }
        QString cli = QStringLiteral(FAKE_WHISPER_CLI);
        QString model = m_model;
        if (paths == 1)
            cli = m_dir.filePath(QStringLiteral("no-such-whisper-cli"));
        // A folder exists and can carry execute bits, so a check for those alone would accept it.
        if (paths == 2)
            cli = m_dir.path();
        if (paths == 3)
            model = m_dir.filePath(QStringLiteral("no-such-model.bin"));
        if (paths == 4) {
            // Executable bits on a file the kernel cannot run.
            cli = m_dir.filePath(QStringLiteral("garbage-tool"));
            QFile garbage(cli);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            // The literal is split because E is a hexadecimal digit: joined, \x7fE would be read
            // as a single escape. The length is given outright.
            garbage.write(
                QByteArray("\x7f"
                           "ELF\x01\x02 not really",
                           16));
            // Closed before the launch: it writes the bytes out, and Linux refuses to run a file
            // that is still open for writing, which would be a different failure.
            garbage.close();
            QVERIFY(garbage.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner));
        }
        m_env->set("MURMELOT_WHISPER_CLI_PATH", cli.toLocal8Bit());
        m_env->set("MURMELOT_WHISPER_MODEL_PATH", model.toLocal8Bit());
        // Both paths go in with one call, which replaces the markers in a single pass, so a
        // percent sign followed by a digit inside a path is left alone.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(cli, model);

        // Must exist before the run, so that the line printed during it is caught.
        ConsoleCapture console;
        // A failure returns empty text; the reason arrives through onError alone.
        QCOMPARE(runOnce(writeRequest(QStringLiteral("e.wav"), 16000, 1600)), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 10000);
        QVERIFY2(m_errors[0].startsWith(error), qPrintable(m_errors[0]));
        if (paths != 4)
            QCOMPARE(m_errors[0], error);
        // The console shows the tool's words escaped; the window, as they are.
        QVERIFY(console.contains(QStringLiteral("❌ ") + Console::outsideText(m_errors[0])));
        // A failure is told as an error and not as a status as well.
        QCOMPARE(m_statuses, QStringList());
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("e-whisper.txt"))));
    }

    // After the missing-file error, one console line tells every environment key and path
    // that was tried, in the lookup's order. R is the resource root, H the home folder and
    // D the test folder.
    void missingFilesNameEveryPlaceTried_data() {
        QTest::addColumn<QString>("cli");    // "unset", "absent" (set to a missing file), "tool"
        QTest::addColumn<QString>("model");  // "unset", "absent" or "model"
        QTest::addColumn<QString>("tried");  // the line after "ℹ️ Whisper 查找位置 — "
        // With the variable unset, its name is followed by the default places in the order they
        // are tried.
        const QString cliUnset = QStringLiteral(
            "whisper-cli: MURMELOT_WHISPER_CLI_PATH (未设置), R/Whisper/whisper-cli, "
            "R/whisper-cli, H/whisper.cpp/build/bin/whisper-cli");
        const QString modelUnset = QStringLiteral(
            "ggml model: MURMELOT_WHISPER_MODEL_PATH (未设置), R/Whisper/ggml-medium.bin, "
            "R/ggml-medium.bin, R/Whisper/ggml-small.bin, R/ggml-small.bin, "
            "R/Whisper/ggml-base.bin, R/ggml-base.bin, H/whisper.cpp/models/ggml-medium.bin, "
            "H/whisper.cpp/models/ggml-small.bin, H/whisper.cpp/models/ggml-base.bin");
        // Both parts are missing, so both lists appear, joined by a semicolon. Qt Test turns the
        // plain literals into QString, as the columns need.
        QTest::newRow("nothing set or installed")
            << "unset"
            << "unset" << cliUnset + QStringLiteral("; ") + modelUnset;
        // A part that was found is not listed.
        QTest::newRow("no tool") << "unset"
                                 << "model" << cliUnset;
        QTest::newRow("no model") << "tool"
                                  << "unset" << modelUnset;
        // A variable that is set ends the search: the default places are neither tried nor listed,
        // even though its file is missing.
        QTest::newRow("tool set to a missing file")
            << "absent"
            << "model" << QStringLiteral("whisper-cli: MURMELOT_WHISPER_CLI_PATH=D/absent-cli");
        QTest::newRow("model set to a missing file")
            << "tool"
            << "absent" << QStringLiteral("ggml model: MURMELOT_WHISPER_MODEL_PATH=D/absent.bin");
    }
    void missingFilesNameEveryPlaceTried() {
        QFETCH(QString, cli);
        QFETCH(QString, model);
        QFETCH(QString, tried);
        // This folder is never created, so nothing can be found under the resource root.
        const QString resources = m_dir.filePath(QStringLiteral("resources-%1").arg(m_case));
        AppPaths::setResourceRootOverride(resources);
        // The setup before each test has set both variables, so they are removed first; "unset"
        // then needs no step of its own.
        m_env->unset("MURMELOT_WHISPER_CLI_PATH");
        m_env->unset("MURMELOT_WHISPER_MODEL_PATH");
        if (cli == QLatin1String("absent"))
            m_env->set("MURMELOT_WHISPER_CLI_PATH",
                       QFile::encodeName(m_dir.filePath("absent-cli")));
        if (cli == QLatin1String("tool"))
            m_env->set("MURMELOT_WHISPER_CLI_PATH", FAKE_WHISPER_CLI);
        if (model == QLatin1String("absent"))
            m_env->set("MURMELOT_WHISPER_MODEL_PATH",
                       QFile::encodeName(m_dir.filePath("absent.bin")));
        if (model == QLatin1String("model"))
            m_env->set("MURMELOT_WHISPER_MODEL_PATH", QFile::encodeName(m_model));
        // In one pass: a folder put in for one letter may end in another (a temporary
        // folder's random name ending in "D").
        const QHash<QString, QString> places{{QStringLiteral("R"), resources},
                                             {QStringLiteral("H"), QDir::homePath()},
                                             {QStringLiteral("D"), m_dir.path()}};
        // Matches R, H or D before a slash, and only at the start or after a blank or an equals
        // sign. In "PATH=D/absent-cli" the D matches, while the H that ends PATH does not.
        static const QRegularExpression placeholder(QStringLiteral("(?<=^|[ =])([RHD])/"));
        QString expected;
        qsizetype done = 0;
        // Copies the text between two matches as it stands and puts the folder in place of each
        // letter. The slash is part of the match, so it is added again.
        for (QRegularExpressionMatchIterator it = placeholder.globalMatch(tried); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            expected += QStringView(tried).sliced(done, match.capturedStart() - done);
            expected += places.value(match.captured(1)) + QLatin1Char('/');
            done = match.capturedEnd();
        }
        // The rest after the last match, or the whole text if nothing matched.
        expected += QStringView(tried).sliced(done);
        tried = expected;

        ConsoleCapture console;
        QCOMPARE(runOnce(writeRequest(QStringLiteral("m.wav"), 16000, 1600)), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 10000);
        // Every segment fails alike; the places are told once.
        QCOMPARE(runOnce(writeRequest(QStringLiteral("n.wav"), 16000, 1600)), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 2, 10000);
        AppPaths::setResourceRootOverride({});
        const QStringList lines = console.lines();
        // The two lines must be neighbours. For a position past the end, value() gives an empty
        // string, so the comparison fails and nothing is read out of range.
        const qsizetype error = lines.indexOf(QStringLiteral("❌ ") + m_errors[0]);
        QVERIFY2(error >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.value(error + 1),
                 QStringLiteral("ℹ️ Whisper 查找位置 — ") + tried);
        QCOMPARE(console.count(QStringLiteral("查找位置")), 1);
    }

    // A plug-in's audio keeps reaching an engine that is not installed: every segment's error
    // reaches the window, the console says it once and gives the count once the tool is
    // there; a tool that keeps failing, whatever it says, is said once per burst.
    void repeatedFailuresAreToldOnce() {
        Console::setClock(&m_clock);  // stands still: every repeat is in one burst
        // Runs on every way out, also when a check fails, so the console does not go on using a
        // clock that belongs to this test object.
        const auto restore = qScopeGuard([] { Console::setClock(nullptr); });
        // The number makes the path, and with it the message, different from those of other tests.
        const QString cli = m_dir.filePath(QStringLiteral("not-installed-%1").arg(m_case));
        m_env->set("MURMELOT_WHISPER_CLI_PATH", QFile::encodeName(cli));
        const QString missing =
            QStringLiteral("❌ Whisper CLI 或模型不存在。cli=") + cli + " model=" + m_model;
        // Only this test's condition: one that an earlier test left open is closed first.
        const auto missingLines = [&](const ConsoleCapture& console) {
            // Keeps each line that contains the message, so the closing line with the count after
            // it is found too.
            return console.lines().filter(missing);
        };
        ConsoleCapture console;
        constexpr int kSegments = 12;
        for (int i = 0; i < kSegments; ++i)
            QCOMPARE(runOnce(writeRequest(QStringLiteral("x.wav"), 16000, 1600)), QString());
        // The window gets all twelve errors, while the console below shows a single line.
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), kSegments, 10000);
        QCOMPARE(missingLines(console), QStringList{missing});

        // Installed: the count closes the condition.
        m_env->set("MURMELOT_WHISPER_CLI_PATH", FAKE_WHISPER_CLI);
        m_env->set("FAKE_WHISPER_TEXT", "ok");
        // A successful run ends the condition, and the console then repeats the message with
        // (×12).
        QCOMPARE(runOnce(writeRequest(QStringLiteral("y.wav"), 16000, 1600)), QStringLiteral("ok"));
        QCOMPARE(missingLines(console),
                 (QStringList{missing, missing + QStringLiteral(" (×%1)").arg(kSegments)}));
        // Gone again: said again.
        m_env->set("MURMELOT_WHISPER_CLI_PATH", QFile::encodeName(cli));
        QCOMPARE(runOnce(writeRequest(QStringLiteral("z.wav"), 16000, 1600)), QString());
        // The first message, the one with the count, and a new one: after the close, the same
        // failure is news again.
        QCOMPARE(missingLines(console).size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), kSegments + 1, 10000);

        // A tool failing with a different message each time.
        m_env->set("MURMELOT_WHISPER_CLI_PATH", FAKE_WHISPER_CLI);
        m_env->set("FAKE_WHISPER_EXIT", "3");
        // Emptied so that the wait below counts only the failures of the second half.
        m_errors.clear();
        for (int i = 0; i < 5; ++i) {
            // Just the stderr part changes, and the exit code stays 3. One console line for five
            // different messages shows that a burst is not recognised by its full text.
            m_env->set("FAKE_WHISPER_STDERR", QByteArray("failure ") + QByteArray::number(i));
            QCOMPARE(runOnce(writeRequest(QStringLiteral("w.wav"), 16000, 1600)), QString());
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 5, 10000);
        QCOMPARE(console.count(QStringLiteral("❌ whisper-cli 退出码 3。")), 1);
    }

    void successWithoutTextIsAStatus_data() {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<QString>("line");
        // The numbers come from the request: 8000 samples at 16 kHz are 0.50 s, and an RMS of
        // 0.0123456 is shown with five decimals as 0.01235.
        QTest::newRow("nothing on either stream")
            << QByteArrayList{"FAKE_WHISPER_SILENT=1"}
            << QStringLiteral("[%1] 退出0无输出 0.50s 采样=8000 RMS=0.01235 — 多为静音/未接设备");
        // With nothing set, the tool prints its log lines but no words. The status quotes their
        // beginning, with the escape character still in it.
        QTest::newRow("only log lines")
            << QByteArrayList{}
            << QStringLiteral(
                   "[%1] 解析无字 RMS=0.01235 片段:「whisper_init_from_file_with_params_"
                   "no_state: loading model \x1b[1mmain: processing '");
    }
    void successWithoutTextIsAStatus() {
        QFETCH(QByteArrayList, environment);
        QFETCH(QString, line);
        for (const QByteArray& pair : environment) {
            const qsizetype eq = pair.indexOf('=');
            m_env->set(pair.left(eq).constData(), pair.mid(eq + 1));
        }
        // Made before the run, because the expected line needs this transcriber's channel tag.
        makeTranscriber(QStringLiteral("zh-CN"));
        line = line.arg(m_transcriber->channelTag());
        RecognitionRequest request = writeRequest(QStringLiteral("s.wav"), 16000, 8000);
        // Replaces the fixed 0.05 from writeRequest, so that the rounding can be seen.
        request.rms = 0.0123456f;
        ConsoleCapture console;
        QCOMPARE(runOnce(request), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_statuses.size(), 1, 10000);
        // The expected text stops inside the quoted output, so the comparison covers the start
        // only.
        QVERIFY2(m_statuses[0].startsWith(line), qPrintable(m_statuses[0]));
        QVERIFY(console.contains(QStringLiteral("ℹ️ ") + Console::outsideText(m_statuses[0])));
        QCOMPARE(m_errors, QStringList());
    }

    // Two MiB on stderr are far more than a pipe holds. If the runner waited for the tool to exit
    // before reading, the tool would block on its write and both would wait for each other.
    void chattyToolDoesNotStall() {
        m_env->set("FAKE_WHISPER_TEXT", "still here");
        m_env->set("FAKE_WHISPER_STDERR_FLOOD", "2097152");
        QCOMPARE(runOnce(writeRequest(QStringLiteral("c.wav"), 16000, 1600)),
                 QStringLiteral("still here"));
    }

    // Segmentation, gates, the temporary WAV file, the tool, filters and onText.
    void wholeRoadWithTheFakeTool() {
        m_env->set("MURMELOT_WHISPER_STREAM", "0");
        // The language tag is filtered out and the full stop stays.
        m_env->set("FAKE_WHISPER_TEXT", "<|zh|>灯光准备。\n");
        makeTranscriber(QStringLiteral("zh-CN"));
        // The blocks have 480 samples, which is 10 ms. The tone's RMS of about 0.14 lies well
        // above the noise gate of 0.01, and the silence after it lets the segment end.
        for (int i = 0; i < 100; ++i)  // 1 s of tone, then 0.8 s of silence at 48 kHz
            m_transcriber->appendExternalSamples(tone(480, 0.2f), 48000);
        for (int i = 0; i < 80; ++i)
            m_transcriber->appendExternalSamples(std::vector<float>(480, 0.0f), 48000);
        // The tool runs in the background here, so the text is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(m_texts.size(), 1, 30000);
        QCOMPARE(m_texts[0], QStringLiteral("灯光准备。"));
        const auto runs = readRuns(m_logPath);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].value(QStringLiteral("wavRate")).toInt(), 48000);
        const int samples = runs[0].value(QStringLiteral("wavSamples")).toInt();
        // The segment must hold the whole tone of 48000 samples. In all, 48000 + 38400 = 86400
        // samples were fed in, so the upper bound of 88000 leaves room for all of the silence.
        QVERIFY2(samples >= 48000 && samples <= 48000 + 40000,
                 qPrintable(QString::number(samples)));
        // The temporary WAV file is gone.
        QVERIFY(!QFile::exists(runs[0].value(QStringLiteral("wav")).toString()));
        QCOMPARE(m_errors, QStringList());
    }

private:
    // Builds a transcriber on the test's clock and tool queue and connects its callbacks to the
    // lists. Replaces one made earlier; a test that needs another locale than zh-CN calls this
    // before runOnce.
    void makeTranscriber(const QString& locale) {
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        options.locale = locale;
        options.noiseGateThreshold = 0.01f;
        options.clock = &m_clock;
        options.toolQueue = &m_toolQueue;
        m_transcriber = WhisperCLITranscriber::create(options);
        m_transcriber->onError = [this](const QString& e) { m_errors << e; };
        m_transcriber->onStatus = [this](const QString& s) {
            // The transcriber's own segment lines are not the tool run's reports.
            if (!s.contains(QLatin1String("有字")))
                m_statuses << s;
        };
        m_transcriber->onText = [this](const QString& t) { m_texts << t; };
    }
    // Writes a real WAV file of a quiet tone and describes it as segmentation would: 24000 samples
    // at 48000 give 0.5 s. The RMS is a fixed number and not measured from the tone, which has
    // about 0.07.
    RecognitionRequest writeRequest(const QString& name, int rate, int count) {
        RecognitionRequest request;
        request.wavPath = m_dir.filePath(name);
        request.sampleCount = count;
        request.duration = double(count) / rate;
        request.rms = 0.05f;
        // A value here means the write failed; the path is then emptied, so the request does not
        // name a file that was not written.
        if (writeMonoPCM16WAV(tone(std::size_t(count), 0.1f), rate, request.wavPath))
            request.wavPath.clear();
        return request;
    }
    // Calls the runner directly, past segmentation and gates, and returns its text. A transcriber
    // the test has already made is kept.
    QString runOnce(const RecognitionRequest& request) {
        if (!m_transcriber)
            makeTranscriber(QStringLiteral("zh-CN"));
        return WhisperCLITranscriber::runWhisperCLI(*m_transcriber, request);
    }
    // Reports still waiting in the event loop are delivered first; without that, empty lists would
    // prove nothing.
    void expectNoReports() {
        QCoreApplication::processEvents();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(m_statuses, QStringList());
    }

    QTemporaryDir m_dir;
    // The clock and the queue stand before the transcriber, which is given their addresses.
    // Members are destroyed in reverse order, so both outlive it.
    FakeClock m_clock;
    SerialQueue m_toolQueue{QStringLiteral("com.murmelot.test.whisper.cli")};
    std::unique_ptr<ScopedEnvironment> m_env;
    std::shared_ptr<OfflineTranscriber> m_transcriber;
    QString m_logPath;
    QString m_model;
    // Filled by the callbacks and emptied before each test, so their sizes count the reports of
    // one row.
    QStringList m_errors;
    QStringList m_statuses;
    QStringList m_texts;
    // Raised before each test, so the first row is number 1; it keeps file names in the shared
    // folder apart.
    int m_case = 0;
};

// The QCoreApplication made here supplies the event loop that the waiting checks turn.
QTEST_GUILESS_MAIN(TestWhisperCLITranscriber)
#include "tst_whisper_cli_transcriber.moc"
