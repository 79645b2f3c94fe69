/*
 * Checks how SherpaOnnxBackend turns a family, the process environment and a model folder into
 * names, paths and command-line arguments for three speech model families. Lookups and overrides
 * are driven through environment variables, so a ScopedEnvironment is created before each test row
 * and dropped after it. Path tests build temporary folders with empty files, while the argument
 * tests use fixed path constants that never touch the disk. Most checks are tables: a _data slot
 * lists inputs with expected results, and the slot of the same name runs once per row.
 */
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "engines/sherpa_onnx_backend.h"
#include "scoped_environment.h"

namespace {

// Creates the listed files (names ending in "/" become folders) inside `root`.
void populate(const QString& root, const QStringList& entries) {
    // Entries are handled in list order and parent folders are not made for files, so a file
    // inside a subfolder needs that folder listed before it. A failed QVERIFY records the failure
    // but returns from this helper only; the calling test carries on.
    for (const QString& entry : entries) {
        const QString path = root + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // Opening for writing is enough to create the file, and the destructor closes it at the
        // end of the iteration. The files stay empty, so tests built on this exercise names and
        // file kinds, not model contents.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

// Initialised by position: folder, tokens file, model file, then the four Qwen paths, left empty
// here. The SenseVoice tests use this constant too, because that family needs the same two files.
const SherpaOnnxBackend::ModelPaths kParaformer{QStringLiteral("/m/para"),
                                                QStringLiteral("/m/para/tokens.txt"),
                                                QStringLiteral("/m/para/model.int8.onnx"),
                                                {},
                                                {},
                                                {},
                                                {}};
// The mirror image of kParaformer: tokens and model file are empty and the four Qwen paths are
// filled. Reordering the fields of ModelPaths would silently shift the values in both constants.
const SherpaOnnxBackend::ModelPaths kQwen{QStringLiteral("/m/q"),
                                          {},
                                          {},
                                          QStringLiteral("/m/q/conv_frontend.onnx"),
                                          QStringLiteral("/m/q/encoder.int8.onnx"),
                                          QStringLiteral("/m/q/decoder.int8.onnx"),
                                          QStringLiteral("/m/q/tokenizer")};
// The Qwen arguments expected when no tuning variable is set. Whole lists are compared, so both
// the order and the number text count: the temperature must read 1e-06, not 0.000001.
const QStringList kQwenModelArguments{
    QStringLiteral("--qwen3-asr-conv-frontend=/m/q/conv_frontend.onnx"),
    QStringLiteral("--qwen3-asr-encoder=/m/q/encoder.int8.onnx"),
    QStringLiteral("--qwen3-asr-decoder=/m/q/decoder.int8.onnx"),
    QStringLiteral("--qwen3-asr-tokenizer=/m/q/tokenizer"),
    QStringLiteral("--qwen3-asr-max-new-tokens=128"),
    QStringLiteral("--qwen3-asr-max-total-len=512"),
    QStringLiteral("--qwen3-asr-temperature=1e-06"),
    QStringLiteral("--qwen3-asr-top-p=0.8"),
    QStringLiteral("--qwen3-asr-seed=42")};

// Variables whose fallback values the tests rely on. A new variable that changes expected output
// belongs here, or a value set in the calling shell could fail the tests. MURMELOT_QWEN_WS is not
// listed; environmentLookups clears it itself.
const char* const kFamilyVariables[] = {
    "MURMELOT_SENSEVOICE_LANGUAGE", "MURMELOT_SENSEVOICE_USE_ITN", "MURMELOT_QWEN_MAX_NEW_TOKENS",
    "MURMELOT_QWEN_MAX_TOTAL_LEN",  "MURMELOT_QWEN_TEMPERATURE",   "MURMELOT_QWEN_TOP_P",
    "MURMELOT_QWEN_SEED",           "MURMELOT_FUNASR_THREADS"};

}  // namespace

// Qt Test calls the private slots by name: init and cleanup surround each test function, and each
// row of a table-driven one, so no row sees variables set through an earlier row's object.
class TestSherpaOnnxBackend : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_env = std::make_unique<ScopedEnvironment>();
        // Whatever the developer's shell exports must not leak into the expectations.
        for (const char* name : kFamilyVariables)
            m_env->unset(name);
    }
    // Runs even when the test failed. Without this reset, the assignment in init would build the
    // new ScopedEnvironment before destroying the old one, and the two would overlap.
    void cleanup() { m_env.reset(); }

    // The last four rows show that matching is exact and case-sensitive: "senseVoice" is accepted,
    // but "SenseVoice" and "sensevoice" are not. Using -1 for no family requires the enum values
    // to be zero or higher.
    void rawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("family");  // -1: no family
        QTest::newRow("funasr") << QStringLiteral("funasr") << int(SherpaOnnxBackend::funasr);
        QTest::newRow("senseVoice")
            << QStringLiteral("senseVoice") << int(SherpaOnnxBackend::senseVoice);
        QTest::newRow("qwen") << QStringLiteral("qwen") << int(SherpaOnnxBackend::qwen);
        QTest::newRow("display name") << QStringLiteral("SenseVoice") << -1;
        QTest::newRow("lower case") << QStringLiteral("sensevoice") << -1;
        QTest::newRow("FunASR") << QStringLiteral("FunASR") << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    // Checks a round trip: "qwen" must give the qwen family, and that backend must give "qwen"
    // back. The inner checks run only for accepted text, since an empty optional must not be
    // dereferenced.
    void rawValues() {
        QFETCH(QString, raw);
        QFETCH(int, family);
        const auto backend = SherpaOnnxBackend::fromRawValue(raw);
        QCOMPARE(backend.has_value(), family >= 0);
        if (backend) {
            QCOMPARE(int(backend->family()), family);
            QCOMPARE(backend->rawValue(), raw);
        }
    }

    // Pins fixed texts that other things depend on: the prefix is the start of the environment
    // variable names, and the archive name must match the end of the download address.
    void constants() {
        const SherpaOnnxBackend funasr = SherpaOnnxBackend::funasr;
        QCOMPARE(funasr.displayName(), QStringLiteral("FunASR"));
        QCOMPARE(funasr.environmentPrefix(), QStringLiteral("MURMELOT_FUNASR"));
        QCOMPARE(funasr.archiveFileName(),
                 QStringLiteral("sherpa-onnx-paraformer-zh-int8-2025-10-07.tar.bz2"));
        QCOMPARE(funasr.modelDirectoryName(),
                 QStringLiteral("sherpa-onnx-paraformer-zh-int8-2025-10-07"));
        const SherpaOnnxBackend senseVoice = SherpaOnnxBackend::senseVoice;
        QCOMPARE(senseVoice.displayName(), QStringLiteral("SenseVoice"));
        QCOMPARE(senseVoice.environmentPrefix(), QStringLiteral("MURMELOT_SENSEVOICE"));
        QCOMPARE(senseVoice.archiveFileName(),
                 QStringLiteral("sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2"));
        const SherpaOnnxBackend qwen = SherpaOnnxBackend::qwen;
        QCOMPARE(qwen.displayName(), QStringLiteral("Qwen"));
        QCOMPARE(qwen.environmentPrefix(), QStringLiteral("MURMELOT_QWEN"));
        QCOMPARE(qwen.modelDirectoryName(),
                 QStringLiteral("sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25"));
        for (const auto family : SherpaOnnxBackend::allCases()) {
            const SherpaOnnxBackend backend = family;
            const QUrl url = backend.modelDownloadURL();
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            // The leading slash makes the archive name match the whole last path segment, so a
            // longer file name that merely ends the same way would fail.
            QVERIFY(url.path().endsWith(QLatin1Char('/') + backend.archiveFileName()));
        }
        // Three entries with one duplicate must leave two, which needs hashing and equality to
        // agree for equal families.
        const QSet<SherpaOnnxBackend> set{SherpaOnnxBackend::qwen, SherpaOnnxBackend::qwen,
                                          SherpaOnnxBackend::funasr};
        QCOMPARE(set.size(), 2);
    }

    // A lookup joins the family prefix, an underscore and the suffix, so "WS" on the qwen backend
    // reads MURMELOT_QWEN_WS. The steps build on each other, as each reads what the line before it
    // set.
    void environmentLookups() {
        const SherpaOnnxBackend qwen = SherpaOnnxBackend::qwen;
        m_env->unset("MURMELOT_QWEN_WS");
        QCOMPARE(qwen.environmentValue(QStringLiteral("WS")), std::nullopt);
        QVERIFY(qwen.environmentBool(QStringLiteral("WS"), true));
        m_env->set("MURMELOT_QWEN_WS", "Off");
        // The value comes back with its case kept, while environmentBool ignores case and reads
        // "Off" as false, overriding the fallback of true.
        QCOMPARE(qwen.environmentValue(QStringLiteral("WS")), QStringLiteral("Off"));
        QVERIFY(!qwen.environmentBool(QStringLiteral("WS"), true));
        // Only the Qwen family is switched.
        QVERIFY(SherpaOnnxBackend(SherpaOnnxBackend::funasr)
                    .environmentBool(QStringLiteral("WS"), true));
        // An empty value differs from an unset one: it counts as switched on. The fallback is
        // false here so that a true result can only come from the variable.
        m_env->set("MURMELOT_QWEN_WS", "");
        QVERIFY(qwen.environmentBool(QStringLiteral("WS"), false));

        // The numbers after the suffix are fallback, minimum and maximum. 80 lies below 1024, so
        // the fallback 0 is returned, although 0 itself is outside the range; callers can
        // therefore use it to mean no valid port.
        m_env->set("MURMELOT_QWEN_WS_PORT", "80");
        QCOMPARE(qwen.environmentInt(QStringLiteral("WS_PORT"), 0, 1024, 65535), 0);
        // A leading plus sign is accepted: "+48000" parses to 48000, which lies within 1024 to
        // 65535.
        m_env->set("MURMELOT_QWEN_WS_PORT", "+48000");
        QCOMPARE(qwen.environmentInt(QStringLiteral("WS_PORT"), 0, 1024, 65535), 48000);

        // Covers the unset case and both sides of the upper limit: 16 is kept, while 17 goes back
        // to 4 instead of being cut to 16.
        QCOMPARE(SherpaOnnxBackend(SherpaOnnxBackend::funasr).threadsText(), QStringLiteral("4"));
        m_env->set("MURMELOT_FUNASR_THREADS", "16");
        QCOMPARE(SherpaOnnxBackend(SherpaOnnxBackend::funasr).threadsText(), QStringLiteral("16"));
        m_env->set("MURMELOT_FUNASR_THREADS", "17");
        QCOMPARE(SherpaOnnxBackend(SherpaOnnxBackend::funasr).threadsText(), QStringLiteral("4"));
    }

    void resolveModelPaths_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("complete");
        const QStringList qwenComplete{
            QStringLiteral("conv_frontend.onnx"), QStringLiteral("encoder.int8.onnx"),
            QStringLiteral("decoder.int8.onnx"), QStringLiteral("tokenizer/")};
        QTest::newRow("qwen complete") << int(SherpaOnnxBackend::qwen) << qwenComplete << true;
        // All four names exist here, but the tokenizer is a plain file. Resolution must check that
        // it is a folder, not just that the name is present.
        QTest::newRow("qwen tokenizer is a file")
            << int(SherpaOnnxBackend::qwen)
            << QStringList{QStringLiteral("conv_frontend.onnx"),
                           QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.int8.onnx"),
                           QStringLiteral("tokenizer")}
            << false;
        QTest::newRow("qwen without decoder")
            << int(SherpaOnnxBackend::qwen)
            << QStringList{QStringLiteral("conv_frontend.onnx"),
                           QStringLiteral("encoder.int8.onnx"), QStringLiteral("tokenizer/")}
            << false;
        // A complete set for another family must not count. This row and the last one cover the
        // mix-up in both directions.
        QTest::newRow("qwen folder holds a paraformer model")
            << int(SherpaOnnxBackend::qwen)
            << QStringList{QStringLiteral("tokens.txt"), QStringLiteral("model.int8.onnx")}
            << false;
        QTest::newRow("funasr complete")
            << int(SherpaOnnxBackend::funasr)
            << QStringList{QStringLiteral("tokens.txt"), QStringLiteral("model.int8.onnx")} << true;
        QTest::newRow("funasr without model")
            << int(SherpaOnnxBackend::funasr) << QStringList{QStringLiteral("tokens.txt")} << false;
        QTest::newRow("sensevoice complete")
            << int(SherpaOnnxBackend::senseVoice)
            << QStringList{QStringLiteral("tokens.txt"), QStringLiteral("model.int8.onnx")} << true;
        QTest::newRow("sensevoice with qwen files")
            << int(SherpaOnnxBackend::senseVoice) << qwenComplete << false;
    }
    // The result is all or nothing: a folder lacking a required entry gives an empty optional, not
    // a partly filled ModelPaths.
    void resolveModelPaths() {
        QFETCH(int, family);
        QFETCH(QStringList, entries);
        QFETCH(bool, complete);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        populate(dir.path(), entries);
        const SherpaOnnxBackend backend = SherpaOnnxBackend::Family(family);
        const auto paths = backend.resolveModelPaths(dir.path());
        QCOMPARE(paths.has_value(), complete);
        // For incomplete rows the empty result was the whole expectation, and the checks below
        // would dereference it.
        if (!paths)
            return;
        QCOMPARE(paths->directory, dir.path());
        if (backend == SherpaOnnxBackend::qwen) {
            QCOMPARE(paths->qwenConvFrontend, dir.filePath(QStringLiteral("conv_frontend.onnx")));
            QCOMPARE(paths->qwenEncoder, dir.filePath(QStringLiteral("encoder.int8.onnx")));
            QCOMPARE(paths->qwenDecoder, dir.filePath(QStringLiteral("decoder.int8.onnx")));
            QCOMPARE(paths->qwenTokenizerDir, dir.filePath(QStringLiteral("tokenizer")));
            // Fields of the other layout must stay empty, so code reading the wrong family's field
            // finds nothing instead of a plausible path.
            QVERIFY(paths->tokens.isEmpty() && paths->neuralModel.isEmpty());
        } else {
            QCOMPARE(paths->tokens, dir.filePath(QStringLiteral("tokens.txt")));
            QCOMPARE(paths->neuralModel, dir.filePath(QStringLiteral("model.int8.onnx")));
            QVERIFY(paths->qwenConvFrontend.isEmpty() && paths->qwenTokenizerDir.isEmpty());
        }
    }

    // The key joins the full paths of the files in use with "|". Two folders holding identically
    // named files must get different keys, which a key made from file names alone would not give.
    void modelKeyFollowsTheFolder() {
        QTemporaryDir first;
        QTemporaryDir second;
        const QStringList files{QStringLiteral("tokens.txt"), QStringLiteral("model.int8.onnx")};
        populate(first.path(), files);
        populate(second.path(), files);
        const SherpaOnnxBackend funasr = SherpaOnnxBackend::funasr;
        const auto a = funasr.resolveModelPaths(first.path());
        const auto b = funasr.resolveModelPaths(second.path());
        // Must come before the dereferences below, as either optional is empty if its folder was
        // not filled properly.
        QVERIFY(a && b);
        QCOMPARE(a->modelKey(funasr), a->tokens + QLatin1Char('|') + a->neuralModel);
        QVERIFY(a->modelKey(funasr) != b->modelKey(funasr));
        // For Qwen the key lists front end, encoder, decoder and tokenizer in that order. It needs
        // no files on disk, as kQwen is only text.
        QCOMPARE(kQwen.modelKey(SherpaOnnxBackend::qwen),
                 QStringLiteral("/m/q/conv_frontend.onnx|/m/q/encoder.int8.onnx|"
                                "/m/q/decoder.int8.onnx|/m/q/tokenizer"));
    }

    // Hyphen and underscore both separate the parts, and case is ignored. Hong Kong and Macau give
    // "yue" when the region directly follows "zh"; with a script between them, as in zh-Hant-HK,
    // the result is "zh". Unsupported languages and an empty locale give "auto".
    void senseVoiceLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh-HK") << QStringLiteral("zh-HK") << QStringLiteral("yue");
        QTest::newRow("zh_MO") << QStringLiteral("zh_MO") << QStringLiteral("yue");
        QTest::newRow("yue-Hant-HK") << QStringLiteral("yue-Hant-HK") << QStringLiteral("yue");
        QTest::newRow("zh-Hant-HK") << QStringLiteral("zh-Hant-HK") << QStringLiteral("zh");
        QTest::newRow("zh-CN") << QStringLiteral("zh-CN") << QStringLiteral("zh");
        QTest::newRow("ja-JP") << QStringLiteral("ja-JP") << QStringLiteral("ja");
        QTest::newRow("ko_KR") << QStringLiteral("ko_KR") << QStringLiteral("ko");
        QTest::newRow("en-US") << QStringLiteral("en-US") << QStringLiteral("en");
        QTest::newRow("EN-gb") << QStringLiteral("EN-gb") << QStringLiteral("en");
        QTest::newRow("fr-FR") << QStringLiteral("fr-FR") << QStringLiteral("auto");
        QTest::newRow("auto") << QStringLiteral("auto") << QStringLiteral("auto");
        QTest::newRow("empty") << QString() << QStringLiteral("auto");
    }
    // Each row is checked three times: without an override, with one, and with a blank one. The
    // first check depends on init having cleared the variable.
    void senseVoiceLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(SherpaOnnxBackend::senseVoiceLanguage(locale), expected);
        // The override is trimmed, so " ko \n" becomes "ko", and it wins over the locale in every
        // row.
        m_env->set("MURMELOT_SENSEVOICE_LANGUAGE", " ko \n");
        QCOMPARE(SherpaOnnxBackend::senseVoiceLanguage(locale), QStringLiteral("ko"));
        // Trimming leaves nothing, which counts as no override, so the locale decides again.
        m_env->set("MURMELOT_SENSEVOICE_LANGUAGE", " \t");
        QCOMPARE(SherpaOnnxBackend::senseVoiceLanguage(locale), expected);
    }

    // Both tools get the same model arguments but different wrapping: the server takes its thread
    // count first and a batch size last, the offline tool takes its thread count last and under
    // another option name.
    void commandLines_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QStringList>("offline");
        QTest::newRow("funasr")
            << int(SherpaOnnxBackend::funasr)
            << QStringList{QStringLiteral("--num-work-threads=3"),
                           QStringLiteral("--tokens=/m/para/tokens.txt"),
                           QStringLiteral("--paraformer=/m/para/model.int8.onnx"),
                           QStringLiteral("--max-batch-size=1")}
            << QStringList{QStringLiteral("--tokens=/m/para/tokens.txt"),
                           QStringLiteral("--paraformer=/m/para/model.int8.onnx"),
                           QStringLiteral("--num-threads=3")};
        // The two lists differ in language: the server gets "auto" as passed, while the offline
        // list gets "ja", derived from the locale ja-JP.
        QTest::newRow("senseVoice")
            << int(SherpaOnnxBackend::senseVoice)
            << QStringList{QStringLiteral("--num-work-threads=3"),
                           QStringLiteral("--tokens=/m/para/tokens.txt"),
                           QStringLiteral("--sense-voice-model=/m/para/model.int8.onnx"),
                           QStringLiteral("--sense-voice-language=auto"),
                           QStringLiteral("--sense-voice-use-itn=true"),
                           QStringLiteral("--max-batch-size=1")}
            << QStringList{QStringLiteral("--tokens=/m/para/tokens.txt"),
                           QStringLiteral("--sense-voice-model=/m/para/model.int8.onnx"),
                           QStringLiteral("--sense-voice-language=ja"),
                           QStringLiteral("--sense-voice-use-itn=true"),
                           QStringLiteral("--num-threads=3")};
        QTest::newRow("qwen") << int(SherpaOnnxBackend::qwen)
                              << QStringList{QStringLiteral("--num-work-threads=3")} +
                                     kQwenModelArguments +
                                     QStringList{QStringLiteral("--max-batch-size=1")}
                              << kQwenModelArguments +
                                     QStringList{QStringLiteral("--num-threads=3")};
    }
    void commandLines() {
        QFETCH(int, family);
        QFETCH(QStringList, server);
        QFETCH(QStringList, offline);
        const SherpaOnnxBackend backend = SherpaOnnxBackend::Family(family);
        // Both choices are constants of the same type, so the reference binds straight to one of
        // them without a copy.
        const SherpaOnnxBackend::ModelPaths& paths =
            backend == SherpaOnnxBackend::qwen ? kQwen : kParaformer;
        // The server always recognises for "auto"; the one-shot tool for the channel.
        QCOMPARE(
            backend.webSocketServerArguments(paths, QStringLiteral("3"), QStringLiteral("auto")),
            server);
        QCOMPARE(backend.offlineArguments(paths, QStringLiteral("3"), QStringLiteral("ja-JP")),
                 offline);
        // The lists already matched above, so this guards the expected rows themselves: Qwen has
        // no tokens file, and no row may be edited to include that option.
        for (const QString& argument : server + offline) {
            if (backend == SherpaOnnxBackend::qwen)
                QVERIFY(!argument.startsWith(QLatin1String("--tokens=")));
        }
    }

    void senseVoiceInverseTextNormalisationSwitch() {
        const SherpaOnnxBackend senseVoice = SherpaOnnxBackend::senseVoice;
        // Switching it off drops the option altogether instead of passing "false". The expected
        // list also shows that modelArguments leaves out the tokens file, which the server and
        // offline lists add in front.
        m_env->set("MURMELOT_SENSEVOICE_USE_ITN", "off");
        // The extra parentheses around the expected list are needed because the commas inside its
        // braces would otherwise split the macro's arguments.
        QCOMPARE(senseVoice.modelArguments(kParaformer, QStringLiteral("zh-CN")),
                 (QStringList{QStringLiteral("--sense-voice-model=/m/para/model.int8.onnx"),
                              QStringLiteral("--sense-voice-language=zh")}));
        m_env->set("MURMELOT_SENSEVOICE_USE_ITN", "yes");
        QVERIFY(senseVoice.modelArguments(kParaformer, QStringLiteral("zh-CN"))
                    .contains(QStringLiteral("--sense-voice-use-itn=true")));
    }

    // Each row sets one variable and names the one argument it should affect. Accepted values pass
    // through; rejected ones give the standard value from kQwenModelArguments.
    void qwenTuning_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("argument");
        QTest::newRow("tokens 256")
            << QByteArray("MURMELOT_QWEN_MAX_NEW_TOKENS") << QByteArray("256")
            << QStringLiteral("--qwen3-asr-max-new-tokens=256");
        // A value that is too small is replaced by the standard 128, not raised to the nearest
        // allowed number.
        QTest::newRow("tokens 31") << QByteArray("MURMELOT_QWEN_MAX_NEW_TOKENS") << QByteArray("31")
                                   << QStringLiteral("--qwen3-asr-max-new-tokens=128");
        QTest::newRow("total 2048")
            << QByteArray("MURMELOT_QWEN_MAX_TOTAL_LEN") << QByteArray("2048")
            << QStringLiteral("--qwen3-asr-max-total-len=2048");
        QTest::newRow("temperature 1.5")
            << QByteArray("MURMELOT_QWEN_TEMPERATURE") << QByteArray("1.5")
            << QStringLiteral("--qwen3-asr-temperature=1e-06");
        // Zero is a valid temperature and must not be mistaken for a missing or unreadable value,
        // which would give 1e-06.
        QTest::newRow("temperature 0") << QByteArray("MURMELOT_QWEN_TEMPERATURE") << QByteArray("0")
                                       << QStringLiteral("--qwen3-asr-temperature=0");
        QTest::newRow("temperature 0.25")
            << QByteArray("MURMELOT_QWEN_TEMPERATURE") << QByteArray("0.25")
            << QStringLiteral("--qwen3-asr-temperature=0.25");
        QTest::newRow("top-p 0.05") << QByteArray("MURMELOT_QWEN_TOP_P") << QByteArray("0.05")
                                    << QStringLiteral("--qwen3-asr-top-p=0.05");
        // Text that is not a number is treated like an unset variable and gives 0.8.
        QTest::newRow("top-p word") << QByteArray("MURMELOT_QWEN_TOP_P") << QByteArray("high")
                                    << QStringLiteral("--qwen3-asr-top-p=0.8");
        QTest::newRow("seed 999999") << QByteArray("MURMELOT_QWEN_SEED") << QByteArray("999999")
                                     << QStringLiteral("--qwen3-asr-seed=999999");
        QTest::newRow("seed negative") << QByteArray("MURMELOT_QWEN_SEED") << QByteArray("-1")
                                       << QStringLiteral("--qwen3-asr-seed=42");
    }
    void qwenTuning() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, argument);
        m_env->set(name.constData(), value);
        const QStringList arguments = SherpaOnnxBackend(SherpaOnnxBackend::qwen)
                                          .modelArguments(kQwen, QStringLiteral("zh-CN"));
        // An override must replace a value in place, so the count stays the same; a second copy of
        // the option would show up here.
        QCOMPARE(arguments.size(), kQwenModelArguments.size());
        // Keeps the option name including "=", so "--qwen3-asr-top-p=0.05" gives
        // "--qwen3-asr-top-p=". Searching by this prefix finds the argument whatever its value,
        // and a mismatch then reports the actual text.
        const QString prefix = argument.left(argument.indexOf(QLatin1Char('=')) + 1);
        const auto found = std::find_if(arguments.cbegin(), arguments.cend(),
                                        [&](const QString& a) { return a.startsWith(prefix); });
        // Guards the dereference below, as the end iterator points to no element.
        QVERIFY(found != arguments.cend());
        QCOMPARE(*found, argument);
    }

private:
    // Holds an object only between init and cleanup, so test bodies may use it without a null
    // check.
    std::unique_ptr<ScopedEnvironment> m_env;
};

// Supplies a main function with a core application, so no display is needed. The moc file is
// included below because a class with Q_OBJECT declared in a .cpp file needs its generated code
// compiled in the same unit.
QTEST_GUILESS_MAIN(TestSherpaOnnxBackend)
#include "tst_sherpa_onnx_backend.moc"
