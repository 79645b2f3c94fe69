/*
 * Translates text by running the Apertium command-line tool, one process per text, on a worker
 * queue shared by the service and its sessions. The service finds the program once and hands each
 * session the path, the timeout and the shared worker. A session turns its two locales into a mode
 * name such as "eng-spa", asks the tool once whether that mode is installed, then feeds each text
 * to the tool's standard input and posts the outcome to the main thread. Failures travel as a
 * TranslationOutcome without text. Destroying the service raises a flag that the queued work and
 * the running processes are given as their cancel signal.
 */
#include "platform/apertium_translation_service.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>

#include "platform/main_thread.h"
#include "platform/process_runner.h"
#include "platform/serial_queue.h"

// Destruction order matters: the queue goes first (waiting for its tasks, which read the
// flag), then the flag.
struct ApertiumTranslationService::Worker {
    // Atomic because the service's destructor sets it while the queue's tasks read it and
    // ProcessRunner holds a pointer to it as its cancel flag. It is never cleared again.
    std::atomic<bool> shutDown{false};
    SerialQueue queue{QStringLiteral("com.murmelot.translation")};
};

namespace {

using namespace std::chrono_literals;

// Language subtags of locale identifiers and Apertium's codes for them.
const QHash<QString, QString>& languageTable() {
    // Built on first use; C++ makes that initialisation thread-safe, which matters because
    // languageCode() runs both where sessions are made and on the worker queue. The values serve a
    // second purpose: languageCode() searches them to accept identifiers that already carry a
    // three-letter code.
    static const QHash<QString, QString> table{
        {QStringLiteral("af"), QStringLiteral("afr")},
        {QStringLiteral("an"), QStringLiteral("arg")},
        {QStringLiteral("ar"), QStringLiteral("ara")},
        {QStringLiteral("be"), QStringLiteral("bel")},
        {QStringLiteral("bg"), QStringLiteral("bul")},
        {QStringLiteral("br"), QStringLiteral("bre")},
        {QStringLiteral("bs"), QStringLiteral("bos")},
        {QStringLiteral("ca"), QStringLiteral("cat")},
        {QStringLiteral("cs"), QStringLiteral("ces")},
        {QStringLiteral("cy"), QStringLiteral("cym")},
        {QStringLiteral("da"), QStringLiteral("dan")},
        {QStringLiteral("de"), QStringLiteral("deu")},
        {QStringLiteral("en"), QStringLiteral("eng")},
        {QStringLiteral("eo"), QStringLiteral("epo")},
        {QStringLiteral("es"), QStringLiteral("spa")},
        {QStringLiteral("eu"), QStringLiteral("eus")},
        {QStringLiteral("fr"), QStringLiteral("fra")},
        {QStringLiteral("ga"), QStringLiteral("gle")},
        {QStringLiteral("gl"), QStringLiteral("glg")},
        {QStringLiteral("he"), QStringLiteral("heb")},
        {QStringLiteral("hi"), QStringLiteral("hin")},
        {QStringLiteral("hr"), QStringLiteral("hrv")},
        {QStringLiteral("id"), QStringLiteral("ind")},
        {QStringLiteral("is"), QStringLiteral("isl")},
        {QStringLiteral("it"), QStringLiteral("ita")},
        {QStringLiteral("ja"), QStringLiteral("jpn")},
        {QStringLiteral("kk"), QStringLiteral("kaz")},
        {QStringLiteral("ko"), QStringLiteral("kor")},
        {QStringLiteral("mk"), QStringLiteral("mkd")},
        {QStringLiteral("ms"), QStringLiteral("msa")},
        {QStringLiteral("mt"), QStringLiteral("mlt")},
        {QStringLiteral("nb"), QStringLiteral("nob")},
        {QStringLiteral("nl"), QStringLiteral("nld")},
        {QStringLiteral("nn"), QStringLiteral("nno")},
        {QStringLiteral("oc"), QStringLiteral("oci")},
        {QStringLiteral("pl"), QStringLiteral("pol")},
        {QStringLiteral("pt"), QStringLiteral("por")},
        {QStringLiteral("ro"), QStringLiteral("ron")},
        {QStringLiteral("ru"), QStringLiteral("rus")},
        {QStringLiteral("sk"), QStringLiteral("slk")},
        {QStringLiteral("sl"), QStringLiteral("slv")},
        {QStringLiteral("sr"), QStringLiteral("srp")},
        {QStringLiteral("sv"), QStringLiteral("swe")},
        {QStringLiteral("th"), QStringLiteral("tha")},
        {QStringLiteral("tr"), QStringLiteral("tur")},
        {QStringLiteral("tt"), QStringLiteral("tat")},
        {QStringLiteral("uk"), QStringLiteral("ukr")},
        {QStringLiteral("ur"), QStringLiteral("urd")},
        {QStringLiteral("vi"), QStringLiteral("vie")},
        {QStringLiteral("zh"), QStringLiteral("zho")},
    };
    return table;
}

// Returns the path to run, or an empty string when there is nothing executable; isAvailable() and
// listModes() both test for that empty string.
QString resolveProgram(const QString& program) {
    // A slash means a path, so PATH is not searched. A relative path becomes absolute here and so
    // no longer depends on later changes of the working directory.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// The missing text is what marks a failure; a success carries text and a default-constructed
// error.
TranslationOutcome failure(int code, const QString& description) {
    return TranslationOutcome{
        std::nullopt,
        {QString::fromLatin1(ApertiumTranslationService::kErrorDomain), code, description}};
}

// The first line of the tool's complaint, short enough for one console line.
QString firstLine(const QByteArray& bytes) {
    // Trimming first drops leading blank lines, so the first section is a line with content; the
    // second trim removes a carriage return left before the line break.
    QString text = QString::fromUtf8(bytes).trimmed();
    text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return text.left(200);
}

// Expects a result whose succeeded() was false. The outcomes other than finished return from the
// switch; a finished process goes on to the message built from its exit code.
TranslationOutcome failureOf(const ProcessResult& result) {
    using Outcome = ProcessResult::Outcome;
    switch (result.outcome) {
        case Outcome::timedOut:
            return failure(ApertiumTranslationService::timedOut,
                           QStringLiteral("Apertium 翻译超时"));
        case Outcome::cancelled:
            return failure(ApertiumTranslationService::cancelled,
                           QStringLiteral("Apertium 翻译已取消"));
        case Outcome::failedToStart:
        case Outcome::crashed:
            return failure(ApertiumTranslationService::toolFailed,
                           QStringLiteral("Apertium 运行失败：") + result.errorText);
        case Outcome::finished:
            break;
    }
    // The tool's own words are added only when it wrote some: exit code 1 with "Error: x" and
    // further lines on standard error ends in "退出码 1：Error: x", while silent output ends after the
    // number.
    QString detail = firstLine(result.standardError);
    return failure(ApertiumTranslationService::toolFailed,
                   QStringLiteral("Apertium 运行失败：退出码 %1").arg(result.exitCode) +
                       (detail.isEmpty() ? QString() : QStringLiteral("：") + detail));
}

// An empty list is a valid answer (the tool ran and named no modes) and differs from nullopt. The
// error means something only with nullopt.
struct ListedModes {
    std::optional<QStringList> modes;  // nullopt when the tool could not list them
    TranslationOutcome error;
};

// Blocks the calling thread until the tool ends, so translations call it on the worker queue,
// whereas installedModes() calls it directly.
ListedModes listModes(const QString& program, std::chrono::milliseconds timeout,
                      const std::atomic<bool>* cancel) {
    if (program.isEmpty())
        return {std::nullopt, failure(ApertiumTranslationService::toolFailed,
                                      QStringLiteral("未找到 apertium 程序"))};
    ProcessRunner::Options options;
    options.program = program;
    // Makes apertium print its available modes, one per line.
    options.arguments = {QStringLiteral("-l")};
    options.timeout = timeout;
    options.cancel = cancel;
    const ProcessResult result = ProcessRunner::run(options);
    if (!result.succeeded())
        return {std::nullopt, failureOf(result)};
    QStringList modes;
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString mode = line.trimmed();
        // The line break after the last mode yields an empty piece when splitting, which must not
        // become a mode.
        if (!mode.isEmpty())
            modes << mode;
    }
    return {modes, {}};
}

// What a session learns on the worker queue; touched only there.
struct SessionState {
    QString sourceLocale;
    QString targetLocale;
    // Empty when either locale has no Apertium code; run() then fails before any process is
    // started.
    std::optional<QString> mode;
    bool modeInstalled = false;  // known once checked
    // Tells "not asked yet" from "asked and not installed"; modeInstalled must not be read while
    // this is false.
    bool checked = false;
};

// Holds what its tasks need in shared or copied form, so a session may be destroyed while its
// translations are still queued or running; their completions are posted all the same.
class ApertiumTranslationSession : public TranslationSession {
public:
    ApertiumTranslationSession(QString program, std::chrono::milliseconds timeout,
                               std::shared_ptr<ApertiumTranslationService::Worker> worker,
                               const QString& sourceLocale, const QString& targetLocale)
        : m_program(std::move(program)),
          m_timeout(timeout),
          m_worker(std::move(worker)),
          m_state(std::make_shared<SessionState>()) {
        // The state is filled here before any task can exist; from then on only queue tasks use
        // it, one at a time, so it needs no lock.
        m_state->sourceLocale = sourceLocale;
        m_state->targetLocale = targetLocale;
        m_state->mode = ApertiumTranslationService::modeFor(sourceLocale, targetLocale);
    }

    void translate(const QString& text, Completion completion) override {
        // The worker outlives every task it runs, so the raw pointer is safe inside one.
        const std::atomic<bool>* shutDown = &m_worker->shutDown;
        // The task captures copies and the shared state but not the session itself. It is mutable
        // so that the completion can be moved on into the posted call.
        m_worker->queue.async([program = m_program, timeout = m_timeout, state = m_state, text,
                               shutDown, completion = std::move(completion)]() mutable {
            TranslationOutcome outcome = run(program, timeout, *state, text, shutDown);
            MainThread::post([completion = std::move(completion), outcome = std::move(outcome)] {
                completion(outcome);
            });
        });
    }

private:
    // Runs on the worker queue and checks the cheap conditions first: language codes, shutdown,
    // installed mode, and only then the translation itself. The first call may start two
    // processes, each with the full timeout.
    static TranslationOutcome run(const QString& program, std::chrono::milliseconds timeout,
                                  SessionState& state, const QString& text,
                                  const std::atomic<bool>* shutDown) {
        if (!state.mode) {
            // Names the locale that has no code; when both lack one, the source is named.
            const QString missing = ApertiumTranslationService::languageCode(state.sourceLocale)
                                        ? state.targetLocale
                                        : state.sourceLocale;
            return failure(ApertiumTranslationService::unsupportedLanguage,
                           QStringLiteral("Apertium 不支持该语言：") + missing);
        }
        // Lets tasks that start after the service is gone finish at once instead of launching the
        // tool for each waiting text.
        if (shutDown->load())
            return failure(ApertiumTranslationService::cancelled,
                           QStringLiteral("Apertium 翻译已取消"));
        if (!state.checked) {
            const ListedModes listed = listModes(program, timeout, shutDown);
            if (!listed.modes)
                return listed.error;  // not cached: the next translation asks again
            // A negative answer is kept as well, so a mode installed later is noticed by a new
            // session but not by this one. The comparison is with the exact mode name.
            state.modeInstalled = listed.modes->contains(*state.mode);
            state.checked = true;
        }
        if (!state.modeInstalled)
            return failure(ApertiumTranslationService::pairNotInstalled,
                           QStringLiteral("未安装 Apertium 翻译模式 %1（%2 → %3）")
                               .arg(*state.mode, state.sourceLocale, state.targetLocale));

        ProcessRunner::Options options;
        options.program = program;
        // With -u Apertium leaves out the asterisks it otherwise puts before unknown words. No
        // file is named, so the tool reads the text from standard input.
        options.arguments = {QStringLiteral("-u"), *state.mode};
        options.standardInput = text.toUtf8();
        options.timeout = timeout;
        options.cancel = shutDown;
        const ProcessResult result = ProcessRunner::run(options);
        if (!result.succeeded())
            return failureOf(result);
        return TranslationOutcome{QString::fromUtf8(result.standardOutput), {}};
    }

    const QString m_program;
    const std::chrono::milliseconds m_timeout;
    // Shared with the service, so the queue and the flag stay alive for a session that outlives
    // it.
    const std::shared_ptr<ApertiumTranslationService::Worker> m_worker;
    // Shared with the queued tasks, which may still need it after the session is destroyed.
    const std::shared_ptr<SessionState> m_state;
};

}  // namespace

ApertiumTranslationService::ApertiumTranslationService() : ApertiumTranslationService(Options{}) {}

// The program is looked up here and not again: installing Apertium later takes a new service to be
// noticed.
ApertiumTranslationService::ApertiumTranslationService(Options options)
    : m_program(resolveProgram(options.program)),
      m_timeout(options.timeout),
      m_worker(std::make_shared<Worker>()) {}

ApertiumTranslationService::~ApertiumTranslationService() {
    // Sessions may still hold the worker, so it is told to stop rather than destroyed outright. If
    // this was the last owner, the queue's destructor waits for its tasks, and the flag set
    // beforehand is what asks a running process to end early.
    m_worker->shutDown.store(true);
}

// Says that an executable was found at construction; it starts nothing and tells nothing about
// installed modes.
bool ApertiumTranslationService::isAvailable() const {
    return !m_program.isEmpty();
}

std::unique_ptr<TranslationSession> ApertiumTranslationService::makeSession(
    const QString& sourceLocale, const QString& targetLocale) {
    return std::make_unique<ApertiumTranslationSession>(m_program, m_timeout, m_worker,
                                                        sourceLocale, targetLocale);
}

// Looks only at the leading subtag, ignoring case, script and region: "de-AT" gives "deu",
// "zh_Hant_TW" gives "zho". "english" gives nullopt, because after two or three letters only a
// hyphen, an underscore or the end may follow.
std::optional<QString> ApertiumTranslationService::languageCode(const QString& localeIdentifier) {
    static const QRegularExpression subtag(QStringLiteral("^([A-Za-z]{2,3})(?:[-_].*)?$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = subtag.match(localeIdentifier);
    if (!match.hasMatch())
        return std::nullopt;
    const QString language = match.captured(1).toLower();
    const QHash<QString, QString>& table = languageTable();
    if (language.size() == 2) {
        const auto it = table.constFind(language);
        return it == table.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    // Three letters are accepted when they equal one of the table's codes, so "DEU_AT" gives
    // "deu". The keys have two letters, hence the walk over the values.
    for (const QString& code : table)
        if (code == language)
            return code;
    return std::nullopt;
}

// Joins the two codes in translation order: "en_US" and "es" give "eng-spa", and swapping them
// gives "spa-eng", a separate mode. Whether the mode is installed is checked elsewhere.
std::optional<QString> ApertiumTranslationService::modeFor(const QString& sourceLocale,
                                                           const QString& targetLocale) {
    const std::optional<QString> source = languageCode(sourceLocale);
    const std::optional<QString> target = languageCode(targetLocale);
    if (!source || !target)
        return std::nullopt;
    return *source + QLatin1Char('-') + *target;
}

// Runs the tool on the caller's thread and waits for it, bypassing the queue. A failed listing
// comes back as an empty list, the same as no modes installed.
QStringList ApertiumTranslationService::installedModes() const {
    return listModes(m_program, m_timeout, &m_worker->shutDown).modes.value_or(QStringList());
}
