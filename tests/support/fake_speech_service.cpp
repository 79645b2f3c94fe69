/*
 * Records each started task under an index, with its locale, options and handler, so that a test
 * can inspect it and answer it through deliverResult() or deliverError(). A file task is answered
 * from m_queue if a responder is set, and a cancelled task is answered there with an error if that
 * is switched on. The service's mutex guards the task list and the settings, while each Task
 * guards its own flags with its own mutex. Handlers are called with neither held, so they may call
 * back into the service.
 */
#include "fake_speech_service.h"

#include <QFile>

void FakeSpeechService::Task::cancel() {
    {
        std::lock_guard lock(m_mutex);
        // Only the first cancel goes further, so the service hears of it once.
        if (m_cancelled)
            return;
        m_cancelled = true;
    }
    // Called after the task's mutex is released, so the service's mutex is not taken while the
    // task's is held.
    m_service->cancelled(m_index);
}

bool FakeSpeechService::Task::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool FakeSpeechService::Task::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

FakeSpeechService::FakeSpeechService()
    : m_locales({QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {}

FakeSpeechService::~FakeSpeechService() = default;

bool FakeSpeechService::supportsLocale(const QString& localeIdentifier) const {
    std::lock_guard lock(m_mutex);
    return m_locales.contains(localeIdentifier);
}

bool FakeSpeechService::isAvailable(const QString& localeIdentifier) const {
    // Availability has no setting of its own: both questions are answered from m_locales.
    return supportsLocale(localeIdentifier);
}

SpeechAuthorizationStatus FakeSpeechService::authorizationStatus() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

void FakeSpeechService::requestAuthorization(
    std::function<void(SpeechAuthorizationStatus)> handler) {
    SpeechAuthorizationStatus answer;
    {
        std::lock_guard lock(m_mutex);
        // The status changes at once, even if the handler is held back, so authorizationStatus()
        // can show the new value before the handler runs.
        m_status = m_answer;
        answer = m_answer;
        // A null handler is not stored, which lets releaseAuthorizationAnswers() call the held
        // ones unchecked.
        if (m_holdAuthorization && handler) {
            m_heldAuthorization.push_back(std::move(handler));
            return;
        }
    }
    if (handler)
        m_queue.async([handler = std::move(handler), answer] { handler(answer); });
}

void FakeSpeechService::holdAuthorizationAnswers() {
    std::lock_guard lock(m_mutex);
    m_holdAuthorization = true;
}

void FakeSpeechService::releaseAuthorizationAnswers() {
    std::vector<std::function<void(SpeechAuthorizationStatus)>> held;
    SpeechAuthorizationStatus answer;
    {
        std::lock_guard lock(m_mutex);
        m_holdAuthorization = false;
        // Swapping empties the list under the lock, and the calls follow without it on the
        // releasing thread, so a handler may request authorization again.
        held.swap(m_heldAuthorization);
        // Held handlers get the answer set at release: asked while it was denied and released
        // after it was changed to authorized, they receive authorized.
        answer = m_answer;
    }
    for (const auto& handler : held)
        handler(answer);
}

void FakeSpeechService::setAvailableLocales(const QSet<QString>& locales) {
    std::lock_guard lock(m_mutex);
    m_locales = locales;
}

void FakeSpeechService::setAuthorizationStatus(SpeechAuthorizationStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void FakeSpeechService::setAuthorizationAnswer(SpeechAuthorizationStatus answer) {
    std::lock_guard lock(m_mutex);
    // Takes effect at the next request; until then authorizationStatus() stays as it is.
    m_answer = answer;
}

void FakeSpeechService::setFileResponder(FileResponder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void FakeSpeechService::setAnswerCancellation(bool answer) {
    std::lock_guard lock(m_mutex);
    m_answerCancellation = answer;
}

std::shared_ptr<SpeechServiceTask> FakeSpeechService::startBufferTask(
    const QString& localeIdentifier, std::shared_ptr<SpeechServiceBufferRequest> request,
    ResultHandler handler) {
    Started started;
    started.locale = localeIdentifier;
    // Read before `request` is moved from below. A null request gets default options.
    started.options = request ? request->options() : SpeechRequestOptions{};
    started.request = std::move(request);
    started.handler = std::move(handler);
    return record(std::move(started));
}

std::shared_ptr<SpeechServiceTask> FakeSpeechService::startFileTask(
    const QString& localeIdentifier, const QString& path, const SpeechRequestOptions& options,
    ResultHandler handler) {
    Started started;
    started.locale = localeIdentifier;
    started.filePath = path;
    QFile file(path);
    // Read now, so the record keeps the contents as they were at the start even if the file is
    // deleted later. A file that cannot be opened leaves fileBytes as it was, and the task still
    // starts.
    if (file.open(QIODevice::ReadOnly))
        started.fileBytes = file.readAll();
    started.options = options;
    started.handler = std::move(handler);
    return record(std::move(started));
}

std::shared_ptr<SpeechServiceTask> FakeSpeechService::record(Started started) {
    auto task = std::make_shared<Task>();
    // A plain pointer back, so the service must outlive any task that may still be cancelled.
    task->m_service = this;
    FileResponder responder;
    {
        std::lock_guard lock(m_mutex);
        // The index is the position in m_tasks, starting at 0. It must be set under the same lock
        // as the push_back, or two starts could get the same one.
        started.index = static_cast<int>(m_tasks.size());
        task->m_index = started.index;
        started.task = task;
        m_tasks.push_back(started);
        responder = m_responder;
    }
    // Buffer tasks wait for the test to answer them. The responder runs on the queue without the
    // lock, since delivering takes m_mutex again through task().
    if (started.isFileTask() && responder) {
        const int index = started.index;
        m_queue.async([this, index, responder, started] {
            // nullopt becomes a noSpeech error, whereas an empty string is still delivered as a
            // final result.
            if (std::optional<QString> text = responder(started))
                deliverResult(index, *text, true);
            else
                deliverError(index, SpeechServiceError::noSpeech,
                             QStringLiteral("No speech detected"));
        });
    }
    return task;
}

void FakeSpeechService::cancelled(int index) {
    bool answer;
    {
        std::lock_guard lock(m_mutex);
        answer = m_answerCancellation;
    }
    if (answer) {
        m_queue.async([this, index] {
            // Goes through deliverError(), so a cancelled task that is answered also counts as
            // finished.
            const MurmelotError error = SpeechServiceError::make(SpeechServiceError::canceled);
            deliverError(index, error.code, error.description, error.domain);
        });
    }
}

int FakeSpeechService::taskCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_tasks.size());
}

FakeSpeechService::Started FakeSpeechService::task(int index) const {
    std::lock_guard lock(m_mutex);
    // A negative index converts to a huge one, so at() rejects it as out of range too. The
    // returned copy still shares its Task with the record.
    return m_tasks.at(static_cast<std::size_t>(index));
}

std::optional<FakeSpeechService::Started> FakeSpeechService::lastTask() const {
    std::lock_guard lock(m_mutex);
    if (m_tasks.empty())
        return std::nullopt;
    return m_tasks.back();
}

int FakeSpeechService::liveTaskCount() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    // Counts the tasks not started from a file, including those already finished or cancelled.
    for (const Started& started : m_tasks)
        count += started.isFileTask() ? 0 : 1;
    return count;
}

int FakeSpeechService::fileTaskCount() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const Started& started : m_tasks)
        count += started.isFileTask() ? 1 : 0;
    return count;
}

void FakeSpeechService::deliverResult(int index, const QString& text, bool isFinal) {
    const Started started = task(index);
    // Partial results leave the task open. A final one marks it finished before the handler runs,
    // so the handler already sees isFinished() as true.
    if (isFinal) {
        std::lock_guard lock(started.task->m_mutex);
        started.task->m_finished = true;
    }
    if (started.handler)
        started.handler(SpeechResult{text, isFinal}, std::nullopt);
}

void FakeSpeechService::deliverError(int index, int code, const QString& description,
                                     const QString& domain) {
    const Started started = task(index);
    {
        std::lock_guard lock(started.task->m_mutex);
        started.task->m_finished = true;
    }
    MurmelotError error;
    error.domain = domain;
    error.code = code;
    error.description = description;
    if (started.handler)
        started.handler(std::nullopt, error);
}
