/*
 * Decides whether a locale can be recognised, then runs each request as a task on a serial queue
 * of its own. The two start functions build a task, a refusing one when refusal() objects, and
 * hand it to launch(), which queues it and keeps it in m_workers. The worker calls the task's
 * run(), which borrows a decoder through acquire() and gives it back through release(), so later
 * tasks with the same model and grammar skip the load. m_mutex guards the authorisation, the
 * grammar, the idle decoders, the worker list and the closing flag; it is not recursive, so the
 * handlers and the helpers that lock it are called without it.
 */
#include "platform/pocket_sphinx_speech_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/console.h"
#include "platform/pocket_sphinx_decoder_module.h"
#include "platform/pocket_sphinx_speech_service_task.h"
#include "platform/serial_queue.h"

namespace {
// Idle decoders kept per model and grammar; each holds its model in memory.
constexpr std::size_t kMaxIdleDecoders = 4;
}  // namespace

PocketSphinxSpeechService::PocketSphinxSpeechService(QString modelRoot)
    : m_modelRoot(std::move(modelRoot)) {}

PocketSphinxSpeechService::~PocketSphinxSpeechService() {
    // The workers are moved out under the lock but cancelled and waited for without it: a task
    // that is ending calls release(), which needs m_mutex, so waiting with the lock held would
    // deadlock. All tasks are cancelled before the first wait, so they wind down together and not
    // one after another.
    std::vector<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) {
        if (worker.task)
            worker.task->cancel();
    }
    // Each queue waits for its task to end.
    workers.clear();
}

QString PocketSphinxSpeechService::defaultModelRoot() {
    const QString overridden = qEnvironmentVariable("MURMELOT_POCKETSPHINX_MODEL_DIR");
    return overridden.isEmpty() ? QStringLiteral("/usr/share/pocketsphinx/model") : overridden;
}

// Maps a locale to its folder and checks the disk on each call, so a model installed while the
// program runs is found. With the default root, "en_US" becomes "en-us" and needs
// /usr/share/pocketsphinx/model/en-us to hold the folder en-us and the files en-us.lm.bin and
// cmudict-en-us.dict; if one is absent the result is empty.
QString PocketSphinxSpeechService::modelFolder(const QString& localeIdentifier) const {
    // Only plain identifiers ("en-US", "zh_CN") name a folder; nothing else reaches the path.
    static const QRegularExpression kIdentifier(
        QStringLiteral("^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})*$"));
    if (!kIdentifier.match(localeIdentifier).hasMatch())
        return {};
    const QString name =
        QString(localeIdentifier).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    const QDir folder(QDir(m_modelRoot).filePath(name));
    const bool complete =
        QFileInfo(folder.filePath(name)).isDir() &&
        QFileInfo(folder.filePath(name + QStringLiteral(".lm.bin"))).isFile() &&
        QFileInfo(folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict")))
            .isFile();
    return complete ? folder.absolutePath() : QString();
}

// Lists the places without testing whether they exist. Unlike modelFolder() it takes an identifier
// of any form, so a rejected locale can be reported too. The variable is read afresh here, while
// the paths come from the root fixed at construction.
std::optional<QString> PocketSphinxSpeechService::modelLocationsLine(
    const QString& localeIdentifier) const {
    const QString key = QStringLiteral("MURMELOT_POCKETSPHINX_MODEL_DIR");
    const QString value = qEnvironmentVariable("MURMELOT_POCKETSPHINX_MODEL_DIR");
    QStringList tried{value.isEmpty() ? key + QStringLiteral(" (未设置)")
                                      : key + QLatin1Char('=') + value};
    const QString name =
        QString(localeIdentifier).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    const QDir folder(QDir(m_modelRoot).filePath(name));
    // The locale is a channel's setting, read from the settings file.
    tried << Console::outsideText(folder.filePath(name) + QLatin1Char('/'))
          << Console::outsideText(folder.filePath(name + QStringLiteral(".lm.bin")))
          << Console::outsideText(
                 folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict")));
    return QStringLiteral("ℹ️ PocketSphinx 查找位置 — ") +
           Console::outsideText(localeIdentifier) + QStringLiteral(" model: ") +
           tried.join(QStringLiteral(", "));
}

bool PocketSphinxSpeechService::supportsLocale(const QString& localeIdentifier) const {
    return !modelFolder(localeIdentifier).isEmpty();
}

bool PocketSphinxSpeechService::isAvailable(const QString& localeIdentifier) const {
    return supportsLocale(localeIdentifier);
}

SpeechAuthorizationStatus PocketSphinxSpeechService::authorizationStatus() const {
    std::lock_guard lock(m_mutex);
    return m_authorization;
}

void PocketSphinxSpeechService::setAuthorizationStatus(SpeechAuthorizationStatus status) {
    std::lock_guard lock(m_mutex);
    m_authorization = status;
}

void PocketSphinxSpeechService::requestAuthorization(
    std::function<void(SpeechAuthorizationStatus)> handler) {
    SpeechAuthorizationStatus answer;
    {
        std::lock_guard lock(m_mutex);
        // Only an undetermined status changes; one that a test has set to something else is
        // reported as it is.
        if (m_authorization == SpeechAuthorizationStatus::notDetermined)
            m_authorization = SpeechAuthorizationStatus::authorized;
        answer = m_authorization;
    }
    if (!handler)
        return;
    // The answer was copied under the lock and the handler runs later on the answer queue, so it
    // may call back into this service without meeting a held mutex.
    answerQueue().async([handler = std::move(handler), answer] { handler(answer); });
}

void PocketSphinxSpeechService::setJsgfGrammar(const QString& grammar) {
    std::lock_guard lock(m_mutex);
    m_grammar = grammar;
}

// Gives the reason a task may not start, or nullopt when it may. Permission is checked before the
// model, so an unauthorised caller gets notAuthorized even for a locale that is not installed.
std::optional<MurmelotError> PocketSphinxSpeechService::refusal(
    const QString& localeIdentifier) const {
    if (authorizationStatus() != SpeechAuthorizationStatus::authorized)
        return SpeechServiceError::make(SpeechServiceError::notAuthorized);
    if (!isAvailable(localeIdentifier)) {
        return SpeechServiceError::make(
            SpeechServiceError::serviceLimited,
            QStringLiteral("No speech recognizer for %1").arg(localeIdentifier));
    }
    return std::nullopt;
}

std::shared_ptr<SpeechServiceTask> PocketSphinxSpeechService::startBufferTask(
    const QString& localeIdentifier, std::shared_ptr<SpeechServiceBufferRequest> request,
    ResultHandler handler) {
    std::optional<MurmelotError> refused = refusal(localeIdentifier);
    // The live task's constructor reads the request's options at once, so a null request has to
    // become a refusal here.
    if (!refused && !request)
        refused = SpeechServiceError::make(SpeechServiceError::audioUnreadable);
    if (refused) {
        // A refusal is launched like any other task, so the caller still gets a task back and
        // hears of the error from the worker, not from inside this call.
        return launch(localeIdentifier, std::make_shared<PocketSphinxSpeechServiceTask>(
                                            *refused, std::move(handler)));
    }
    return launch(localeIdentifier, std::make_shared<PocketSphinxSpeechServiceTask>(
                                        std::move(request), std::move(handler)));
}

std::shared_ptr<SpeechServiceTask> PocketSphinxSpeechService::startFileTask(
    const QString& localeIdentifier, const QString& path, const SpeechRequestOptions& options,
    ResultHandler handler) {
    if (std::optional<MurmelotError> refused = refusal(localeIdentifier)) {
        return launch(localeIdentifier, std::make_shared<PocketSphinxSpeechServiceTask>(
                                            *refused, std::move(handler)));
    }
    return launch(localeIdentifier, std::make_shared<PocketSphinxSpeechServiceTask>(
                                        path, options, std::move(handler)));
}

// Starts the task on a new queue and records it. For a refused task the folder may be empty; that
// does no harm, as run() returns before it asks for a decoder.
std::shared_ptr<SpeechServiceTask> PocketSphinxSpeechService::launch(
    const QString& localeIdentifier, std::shared_ptr<PocketSphinxSpeechServiceTask> task) {
    const QString folder = modelFolder(localeIdentifier);
    // Declared before the lock, so it is destroyed after the lock is released: destroying a queue
    // waits for its thread, which must not happen while other workers need m_mutex.
    std::vector<Worker> finished;  // ended after the lock is let go
    std::lock_guard lock(m_mutex);
    // Once destruction has begun nobody would wait for a new worker, so the task is returned
    // cancelled and is not run; its handler is not called.
    if (m_closing) {
        task->cancel();
        return task;
    }
    // Reap the workers that are done so the list stays short.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            finished.push_back(std::move(*it));
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Copied under the lock and captured by value, so a later setJsgfGrammar() does not alter a
    // task already queued.
    const QString grammar = m_grammar;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.speech.task"));
    queue->async([this, task, folder, grammar, done] {
        const QString key = folder + QLatin1Char('\n') + grammar;
        // The callbacks capture locals by reference, which holds because run() uses them only
        // before it returns.
        task->run([this, &folder, &grammar] { return acquire(folder, grammar); },
                  [this, &key](std::unique_ptr<PocketSphinxSpeechServiceDecoder> decoder) {
                      release(key, std::move(decoder));
                  });
        // Set as the last step, after the decoder went back, so a worker seen as done has no work
        // left and reaping it hardly waits.
        done->store(true);
    });
    // The queue may already be running the task, but its acquire() needs m_mutex and so waits
    // until this entry is in place and launch() returns.
    m_workers.push_back({task, done, std::move(queue)});
    return task;
}

// Takes the most recently returned idle decoder for this folder and grammar, or loads a new one.
// May return null when loading fails; run() reports that as serviceLimited.
std::unique_ptr<PocketSphinxSpeechServiceDecoder> PocketSphinxSpeechService::acquire(
    const QString& folder, const QString& grammar) {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_idle.find(folder + QLatin1Char('\n') + grammar);
        if (it != m_idle.end() && !it->second.empty()) {
            std::unique_ptr<PocketSphinxSpeechServiceDecoder> decoder =
                std::move(it->second.back());
            it->second.pop_back();
            return decoder;
        }
    }
    // Loaded outside the lock, as a slow load would otherwise hold up every other call that needs
    // m_mutex. Two tasks that find no idle decoder at the same moment each load their own.
    return PocketSphinxDecoderModule::createDecoder(folder, grammar);
}

void PocketSphinxSpeechService::release(const QString& key,
                                        std::unique_ptr<PocketSphinxSpeechServiceDecoder> decoder) {
    std::lock_guard lock(m_mutex);
    // The key must be the very string acquire() looks up, folder, newline, grammar, or the decoder
    // would not be found again. A key seen for the first time gets an empty list here.
    std::vector<std::unique_ptr<PocketSphinxSpeechServiceDecoder>>& idle = m_idle[key];
    if (idle.size() < kMaxIdleDecoders)
        idle.push_back(std::move(decoder));
    // Otherwise the decoder is freed here, under the lock; freeing is quick.
}
