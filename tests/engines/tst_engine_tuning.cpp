/*
 * Checks how engine settings are read from environment variables and how tool and model files are
 * found on disk. The settings slots put text into a variable and compare what a getter makes of
 * it, so they pin ranges, fallbacks and syntax together. Tests that change variables do so through
 * a ScopedEnvironment on their own stack, whose destructor also runs when a failing QCOMPARE or
 * QVERIFY returns early. The slots that look for shipped files point AppPaths at a QTemporaryDir,
 * create empty files in it step by step, and watch the answer change as better candidates appear.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>

#include "engines/engine_tuning.h"
#include "engines/segmentation_tuning.h"
#include "engines/tool_locations.h"
#include "platform/app_paths.h"

namespace {

// Sets or unsets variables for one test and restores the previous state afterwards.
class ScopedEnvironment {
public:
    // An empty optional means the variable did not exist before, so it is removed again instead of
    // being left behind as an empty string.
    ~ScopedEnvironment() {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().has_value()) {
                qputenv(it.key().constData(), *it.value());
            } else {
                qunsetenv(it.key().constData());
            }
        }
    }
    // The old value has to be remembered before qputenv overwrites it; afterwards it could not be
    // recovered.
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }

private:
    // Keeps the first state seen per name. When a test sets MURMELOT_WHISPER_BEAM to "1" and then
    // to "5", the second call must not store "1" as the value to restore.
    void remember(const char* name) {
        if (m_saved.contains(name))
            return;
        // qgetenv returns an empty array both for an absent and for an empty variable, so the
        // separate check is needed to tell the two apart.
        m_saved.insert(name, qEnvironmentVariableIsSet(name)
                                 ? std::optional<QByteArray>(qgetenv(name))
                                 : std::nullopt);
    }
    // The QByteArray key owns a copy of the name, so the caller's pointer need not outlive the
    // call.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Creates an empty file along with its missing parent folders; an existing file is truncated. A
// failing QVERIFY marks the test as failed but returns only from this helper, so the calling test
// goes on.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row, so the two names must stay in step.
class TestEngineTuning : public QObject {
    Q_OBJECT

private slots:
    // Rejected text gives the default 20, not the nearest bound: 60 is accepted, while 60.5 yields
    // 20 and not 60.
    void doubles_data() {
        QTest::addColumn<QByteArray>("value");  // "<unset>" leaves the variable unset
        QTest::addColumn<double>("expected");
        QTest::newRow("upper bound") << QByteArray("60") << 60.0;
        QTest::newRow("above range") << QByteArray("60.5") << 20.0;
        // C's strtod skips leading blanks and stops at trailing text, so these four rows demand a
        // stricter parser: the number must fill the whole value.
        QTest::newRow("leading space") << QByteArray(" 30") << 20.0;
        QTest::newRow("leading tab") << QByteArray("\t30") << 20.0;
        QTest::newRow("trailing unit") << QByteArray("30s") << 20.0;
        QTest::newRow("trailing space") << QByteArray("30 ") << 20.0;
        QTest::newRow("empty") << QByteArray("") << 20.0;
        QTest::newRow("unset") << QByteArray("<unset>") << 20.0;
        QTest::newRow("exponent") << QByteArray("3e1") << 30.0;
        QTest::newRow("plus sign") << QByteArray("+30") << 30.0;
        QTest::newRow("double sign") << QByteArray("+-30") << 20.0;
        // Hexadecimal 1E is 30, and p0 multiplies it by two to the power 0, which leaves 30.
        QTest::newRow("hex float") << QByteArray("0x1Ep0") << 30.0;
        // A parser that stopped at the comma would return 7, a value the range accepts, as the
        // last row shows.
        QTest::newRow("comma decimal") << QByteArray("7,5") << 20.0;
        // Both words are valid input for strtod. NaN also compares false with either bound, so a
        // check that merely looks for values below or above the range would let it through.
        QTest::newRow("inf") << QByteArray("inf") << 20.0;
        QTest::newRow("nan") << QByteArray("nan") << 20.0;
        QTest::newRow("point only fraction") << QByteArray("7.") << 7.0;
    }
    void doubles() {
        QFETCH(QByteArray, value);
        QFETCH(double, expected);
        ScopedEnvironment env;
        // A row cannot hold the absence of a variable, so this marker stands for it; the empty
        // string is a case of its own.
        if (value == "<unset>") {
            env.unset("MURMELOT_WHISPER_VAD_MAX_SEC");
        } else {
            env.set("MURMELOT_WHISPER_VAD_MAX_SEC", value);
        }
        QCOMPARE(whisperVADMaxSec(), expected);
    }

    void parsingIgnoresTheDesktopLocale() {
        // A later setlocale call may overwrite the string returned here, hence the copy in the
        // next line.
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        const QByteArray saved = previous ? QByteArray(previous) : QByteArray("C");
        // The locale's name differs between systems. If neither is installed, setlocale changes
        // nothing and the checks run under the current locale.
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            std::setlocale(LC_NUMERIC, "de_DE");
        QCOMPARE(parseTuningDouble("0.52"), std::optional<double>(0.52));
        QCOMPARE(parseTuningDouble("0,52"), std::optional<double>());
        // Writing must ignore the locale as well: a decimal comma would turn 0.6 into 0,6.
        QCOMPARE(formatToolNumber(0.6), QStringLiteral("0.6"));
        // The locale belongs to the whole process, so it would otherwise carry over into the tests
        // that follow.
        std::setlocale(LC_NUMERIC, saved.constData());
    }

    // Both ends, 0 and 0.35, belong to the range. A value below it gives the default 0.06 rather
    // than being raised to 0.
    void overlapBounds_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("lower bound included") << QByteArray("0") << 0.0;
        QTest::newRow("below range") << QByteArray("-0.1") << 0.06;
        QTest::newRow("upper bound included") << QByteArray("0.35") << 0.35;
    }
    void overlapBounds() {
        QFETCH(QByteArray, value);
        QFETCH(double, expected);
        ScopedEnvironment env;
        env.set("MURMELOT_WHISPER_VAD_OVERLAP_SEC", value);
        QCOMPARE(whisperVADOverlapSec(), expected);
    }

    // Off, no, 0 and false switch the flag off in any mix of case. The other rows leave it on,
    // including "off " with a blank, because the value is not trimmed before the comparison.
    void flags_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("OFF") << QByteArray("OFF") << false;
        QTest::newRow("No") << QByteArray("No") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("FaLsE") << QByteArray("FaLsE") << false;
        QTest::newRow("off with trailing space") << QByteArray("off ") << true;
        QTest::newRow("off with leading space") << QByteArray(" off") << true;
        QTest::newRow("disabled") << QByteArray("disabled") << true;
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("unset") << QByteArray("<unset>") << true;
    }
    void flags() {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        ScopedEnvironment env;
        if (value == "<unset>") {
            env.unset("MURMELOT_FUNASR_STREAM");
        } else {
            env.set("MURMELOT_FUNASR_STREAM", value);
        }
        QCOMPARE(
            SegmentationTuning::sherpaFromEnvironment(QStringLiteral("MURMELOT_FUNASR")).stream,
            expected);
    }

    void familiesAreIndependent() {
        ScopedEnvironment env;
        env.set("MURMELOT_SENSEVOICE_STREAM", "0");
        // Cleared so that a setting inherited from the shell cannot decide the result for the two
        // other families.
        env.unset("MURMELOT_FUNASR_STREAM");
        env.unset("MURMELOT_QWEN_STREAM");
        QVERIFY(!SegmentationTuning::sherpaFromEnvironment(QStringLiteral("MURMELOT_SENSEVOICE"))
                     .stream);
        QVERIFY(
            SegmentationTuning::sherpaFromEnvironment(QStringLiteral("MURMELOT_FUNASR")).stream);
        QVERIFY(SegmentationTuning::sherpaFromEnvironment(QStringLiteral("MURMELOT_QWEN")).stream);
    }

    // Sets no variables itself, so the expected defaults hold only if the process starts without
    // values for the variables read here.
    void familyDefaults() {
        const SegmentationTuning whisper = SegmentationTuning::whisperFromEnvironment();
        QCOMPARE(whisper.streamStepSec, 0.35);
        QCOMPARE(whisper.streamWindowSec, 10.0);
        QCOMPARE(whisper.streamMinSec, 0.32);
        QCOMPARE(whisper.vadHangoverSec, 0.55);
        QCOMPARE(whisper.vadRMSScale, 0.58f);
        const SegmentationTuning sherpa =
            SegmentationTuning::sherpaFromEnvironment(QStringLiteral("MURMELOT_QWEN"));
        QCOMPARE(sherpa.streamStepSec, 0.5);
        QCOMPARE(sherpa.streamWindowSec, 4.0);
        QCOMPARE(sherpa.streamMinSec, 0.22);
        QCOMPARE(sherpa.vadHangoverSec, 0.35);
        QCOMPARE(sherpa.vadMaxSec, 20.0);
    }

    void floatsCompareInSinglePrecision() {
        ScopedEnvironment env;
        // 0.95 as a double lies above the float 0.95f; read as a float it is the bound.
        env.set("MURMELOT_WHISPER_VAD_RMS_SCALE", "0.95");
        QCOMPARE(whisperVADRMSScale(), 0.95f);
        // 0.3 lies outside the accepted range and gives the default 0.58, not the nearest bound.
        env.set("MURMELOT_WHISPER_VAD_RMS_SCALE", "0.3");
        QCOMPARE(whisperVADRMSScale(), 0.58f);
    }

    // Accepts whole numbers up to 32 with at most one sign. "8.0" fails although its value is
    // whole, and the twenty-digit row exceeds 64 bits, so overflow must count as a rejection and
    // not wrap into some valid count.
    void threads_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");  // 0: no thread argument
        QTest::newRow("+8") << QByteArray("+8") << 8;
        QTest::newRow("8") << QByteArray("8") << 8;
        QTest::newRow("32") << QByteArray("32") << 32;
        QTest::newRow("0") << QByteArray("0") << 0;
        QTest::newRow("33") << QByteArray("33") << 0;
        QTest::newRow("8.0") << QByteArray("8.0") << 0;
        QTest::newRow("8 with blank") << QByteArray("8 ") << 0;
        QTest::newRow("++8") << QByteArray("++8") << 0;
        QTest::newRow("sign only") << QByteArray("+") << 0;
        QTest::newRow("huge") << QByteArray("99999999999999999999") << 0;
    }
    void threads() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        ScopedEnvironment env;
        env.set("MURMELOT_WHISPER_THREADS", value);
        // value_or(0) turns an empty optional into the 0 that the rows use for "no thread
        // argument".
        QCOMPARE(whisperThreads().value_or(0), expected);
    }

    void integerLimits() {
        // The smallest value has a magnitude one above the largest, so a parser that reads the
        // digits first and negates afterwards would overflow here.
        QCOMPARE(parseTuningInteger("-9223372036854775808"),
                 std::optional<qint64>(std::numeric_limits<qint64>::min()));
        QCOMPARE(parseTuningInteger("9223372036854775808"), std::optional<qint64>());
        QCOMPARE(parseTuningInteger("-0"), std::optional<qint64>(0));
    }

    void beamAndPrompt() {
        ScopedEnvironment env;
        env.set("MURMELOT_WHISPER_BEAM", "1");
        // A beam of 1 is reported as no value at all, while 5 comes back as given.
        QVERIFY(!whisperBeamSize());
        env.set("MURMELOT_WHISPER_BEAM", "5");
        QCOMPARE(whisperBeamSize(), std::optional<int>(5));
        // A prompt of nothing but blanks counts as absent. One with text keeps its outer blanks,
        // as the next case shows, so trimming may serve the test for emptiness but must not change
        // the result.
        env.set("MURMELOT_WHISPER_PROMPT", " \t ");
        QVERIFY(!whisperPrompt());
        env.set("MURMELOT_WHISPER_PROMPT", " 舞台 cue ");
        QCOMPARE(whisperPrompt(), std::optional<QString>(QStringLiteral(" 舞台 cue ")));
    }

    // Unlike the overlap range, this one excludes its ends: 0 and 1 both give the default text
    // 0.52.
    void noSpeechThreshold_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << QByteArray("1") << QStringLiteral("0.52");
        QTest::newRow("0") << QByteArray("0") << QStringLiteral("0.52");
        QTest::newRow("0.6") << QByteArray("0.6") << QStringLiteral("0.6");
        QTest::newRow("word") << QByteArray("high") << QStringLiteral("0.52");
        QTest::newRow("blank first") << QByteArray(" 0.6") << QStringLiteral("0.52");
        // The result is text, written as printf's %g would: values below 0.0001 take an exponent
        // of at least two digits.
        QTest::newRow("tiny") << QByteArray("0.000001") << QStringLiteral("1e-06");
    }
    void noSpeechThreshold() {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        ScopedEnvironment env;
        env.set("MURMELOT_WHISPER_NO_SPEECH_THOLD", value);
        QCOMPARE(whisperNoSpeechThresholdText(), expected);
    }

    void toolNumbers() {
        QCOMPARE(formatToolNumber(0.8), QStringLiteral("0.8"));
        QCOMPARE(formatToolNumber(0.000001), QStringLiteral("1e-06"));
        QCOMPARE(formatToolNumber(42), QStringLiteral("42"));
    }

    // The family variable is asked first, then the general one, and with neither set the answer is
    // true. With the family at "yes" and the general one at "0" the family wins; once it is
    // removed, the "0" takes effect.
    void impulsiveSwitch() {
        ScopedEnvironment env;
        env.set("MURMELOT_WHISPER_IMPULSIVE_REJECT", "yes");
        env.set("MURMELOT_IMPULSIVE_REJECT", "0");
        QVERIFY(impulsiveRejectEnabled(QStringLiteral("MURMELOT_WHISPER")));
        env.unset("MURMELOT_WHISPER_IMPULSIVE_REJECT");
        QVERIFY(!impulsiveRejectEnabled(QStringLiteral("MURMELOT_WHISPER")));
        QVERIFY(!impulsiveRejectEnabled());
        // A present but meaningless family value still decides alone: it reads as true.
        env.set("MURMELOT_WHISPER_IMPULSIVE_REJECT", "maybe");
        QVERIFY(impulsiveRejectEnabled(QStringLiteral("MURMELOT_WHISPER")));
        env.unset("MURMELOT_IMPULSIVE_REJECT");
        env.unset("MURMELOT_WHISPER_IMPULSIVE_REJECT");
        QVERIFY(impulsiveRejectEnabled(QStringLiteral("MURMELOT_WHISPER")));
    }

    // Here an unusable family value does not decide: 20 is out of range, so the general 6 is used.
    // This differs from the impulsive switch, where any present family value settles the matter.
    void onsetFrames() {
        ScopedEnvironment env;
        env.set("MURMELOT_QWEN_VAD_ONSET_FRAMES", "20");
        env.set("MURMELOT_VAD_ONSET_FRAMES", "6");
        QCOMPARE(vadOnsetFrames(QStringLiteral("MURMELOT_QWEN")), 6);
        env.set("MURMELOT_QWEN_VAD_ONSET_FRAMES", "2");
        QCOMPARE(vadOnsetFrames(QStringLiteral("MURMELOT_QWEN")), 2);
        QCOMPARE(vadOnsetFrames(), 6);
        env.set("MURMELOT_QWEN_VAD_ONSET_FRAMES", "x");
        // Now neither level is usable, "x" being no number and 13 being out of range, so the
        // built-in 4 remains.
        env.set("MURMELOT_VAD_ONSET_FRAMES", "13");
        QCOMPARE(vadOnsetFrames(QStringLiteral("MURMELOT_QWEN")), 4);
    }

    // Tool and model locations.

    void cliPathOverrideIsReturnedUnchanged() {
        // The paths do not exist, which shows that an override is passed on without looking at the
        // disk.
        ScopedEnvironment env;
        env.set("MURMELOT_WHISPER_CLI_PATH", "/nowhere/whisper-cli");
        QCOMPARE(resolveWhisperCLIPath(), QStringLiteral("/nowhere/whisper-cli"));
        env.set("MURMELOT_WHISPER_MODEL_PATH", "/nowhere/model.bin");
        QCOMPARE(resolveWhisperModelPath(), QStringLiteral("/nowhere/model.bin"));
    }

    void mediumAtRootBeatsSmallInSubfolder() {
        QTemporaryDir resources;
        AppPaths::setResourceRootOverride(resources.path());
        ScopedEnvironment env;
        env.unset("MURMELOT_WHISPER_MODEL_PATH");
        env.unset("MURMELOT_WHISPER_CLI_PATH");
        // The small model sits in the preferred subfolder and the medium one at the root, so the
        // result tells whether size or folder is compared first. Size wins; the folder decides
        // only between files of the same name.
        touch(resources.filePath(QStringLiteral("Whisper/ggml-small.bin")));
        touch(resources.filePath(QStringLiteral("ggml-medium.bin")));
        QCOMPARE(resolveWhisperModelPath(), resources.filePath(QStringLiteral("ggml-medium.bin")));
        touch(resources.filePath(QStringLiteral("Whisper/ggml-medium.bin")));
        QCOMPARE(resolveWhisperModelPath(),
                 resources.filePath(QStringLiteral("Whisper/ggml-medium.bin")));

        touch(resources.filePath(QStringLiteral("whisper-cli")));
        QCOMPARE(resolveWhisperCLIPath(), resources.filePath(QStringLiteral("whisper-cli")));
        touch(resources.filePath(QStringLiteral("Whisper/whisper-cli")));
        QCOMPARE(resolveWhisperCLIPath(),
                 resources.filePath(QStringLiteral("Whisper/whisper-cli")));
        // The temporary folder is deleted when the test returns, so an override left in place
        // would point later tests at a missing root.
        AppPaths::setResourceRootOverride({});
    }

    void developerModelsFolderFallback() {
        QTemporaryDir resources;  // empty: nothing shipped
        AppPaths::setResourceRootOverride(resources.path());
        ScopedEnvironment env;
        env.unset("MURMELOT_WHISPER_MODEL_PATH");
        env.unset("MURMELOT_WHISPER_CLI_PATH");
        const QString folder = developerWhisperModelsFolder();
        QVERIFY(folder.startsWith(QDir::homePath()));  // the test's isolated home
        // With no model anywhere the medium path is still returned, although no such file exists,
        // so a caller cannot take the result as proof that there is one.
        QCOMPARE(resolveWhisperModelPath(), folder + QStringLiteral("/ggml-medium.bin"));
        QVERIFY(!QFile::exists(resolveWhisperModelPath()));
        touch(folder + QStringLiteral("/ggml-base.bin"));
        QCOMPARE(resolveWhisperModelPath(), folder + QStringLiteral("/ggml-base.bin"));
        // This folder lies outside the QTemporaryDir and is not cleaned up with it; a file left
        // here would change what later lookups find.
        QFile::remove(folder + QStringLiteral("/ggml-base.bin"));
        QCOMPARE(resolveWhisperCLIPath(), developerWhisperCLIPath());
        AppPaths::setResourceRootOverride({});
    }

    void realHome() {
        ScopedEnvironment env;
        env.unset("MURMELOT_REAL_HOME");
        QCOMPARE(realHomeDirectory(), QDir::homePath());
        // An empty value counts as unset, whereas a path that does not exist is returned as given.
        env.set("MURMELOT_REAL_HOME", "");
        QCOMPARE(realHomeDirectory(), QDir::homePath());
        env.set("MURMELOT_REAL_HOME", "/does/not/exist");
        QCOMPARE(realHomeDirectory(), QStringLiteral("/does/not/exist"));
    }

    void bundledToolSearchOrder() {
        QTemporaryDir resources;
        AppPaths::setResourceRootOverride(resources.path());
        // Folders are tried in this order, and nullopt stands for the resource root itself. The
        // copy in FunASR therefore replaces the root's as soon as it exists.
        const std::vector<std::optional<QString>> order = {QStringLiteral("FunASR"), std::nullopt};
        QVERIFY(!bundledToolPath(QStringLiteral("sherpa-onnx-offline"), std::nullopt, order));
        touch(resources.filePath(QStringLiteral("sherpa-onnx-offline")));
        QCOMPARE(bundledToolPath(QStringLiteral("sherpa-onnx-offline"), std::nullopt, order),
                 std::optional<QString>(resources.filePath(QStringLiteral("sherpa-onnx-offline"))));
        touch(resources.filePath(QStringLiteral("FunASR/sherpa-onnx-offline")));
        QCOMPARE(bundledToolPath(QStringLiteral("sherpa-onnx-offline"), std::nullopt, order),
                 std::optional<QString>(
                     resources.filePath(QStringLiteral("FunASR/sherpa-onnx-offline"))));
        touch(resources.filePath(QStringLiteral("model.onnx")));
        // The extension is passed separately and joined with a dot, giving model.onnx.
        QCOMPARE(bundledToolPath(QStringLiteral("model"), QStringLiteral("onnx"), order),
                 std::optional<QString>(resources.filePath(QStringLiteral("model.onnx"))));
        AppPaths::setResourceRootOverride({});
    }

    void firstExisting() {
        QVERIFY(!firstExistingPath({}));
        QTemporaryDir dir;
        const QString present = dir.filePath(QStringLiteral("b"));
        touch(present);
        // The folder itself exists too but comes later in the list, so the first hit has to end
        // the search.
        QCOMPARE(firstExistingPath({dir.filePath(QStringLiteral("a")), present, dir.path()}),
                 std::optional<QString>(present));
        QVERIFY(!firstExistingPath({dir.filePath(QStringLiteral("a")), QString()}));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestEngineTuning)
#include "tst_engine_tuning.moc"
