#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial_queue.h"
#include "platform/speech_service.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_task.h"

// A scripted speech service for the recognisers' tests. Every task started is recorded with
// its locale, request, options and handler; the test then plays results and errors into it,
// including late calls of a cancelled or replaced task. File tasks may instead be answered
// automatically by a responder. Cancelling a task records it and, unless switched off,
// answers with SpeechServiceError::canceled from the service's own thread, as the platform
// does.
//
// Thread rules: every function may be called from any thread. deliver*() call the handler
// on the calling thread; automatic answers come from the fake's queue.
class FakeSpeechService : public SpeechService {
public:
    class Task : public SpeechServiceTask {
    public:
        void cancel() override;
        bool isFinished() const override;
        bool isCancelled() const;

    private:
        friend class FakeSpeechService;
        FakeSpeechService* m_service = nullptr;
        int m_index = 0;
        mutable std::mutex m_mutex;
        bool m_cancelled = false;
        bool m_finished = false;
    };

    struct Started {
        int index = 0;
        QString locale;
        std::shared_ptr<SpeechServiceBufferRequest> request;  // live tasks
        QString filePath;                                     // file tasks
        QByteArray fileBytes;  // the file as it was when the task started
        SpeechRequestOptions options;
        ResultHandler handler;
        std::shared_ptr<Task> task;
        bool isFileTask() const { return !request; }
    };

    // The text a file task recognises, or nullopt for no speech (error 1110).
    using FileResponder = std::function<std::optional<QString>(const Started& started)>;

    FakeSpeechService();
    ~FakeSpeechService() override;

    bool supportsLocale(const QString& localeIdentifier) const override;
    bool isAvailable(const QString& localeIdentifier) const override;
    SpeechAuthorizationStatus authorizationStatus() const override;
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> handler) override;
    std::shared_ptr<SpeechServiceTask> startBufferTask(
        const QString& localeIdentifier, std::shared_ptr<SpeechServiceBufferRequest> request,
        ResultHandler handler) override;
    std::shared_ptr<SpeechServiceTask> startFileTask(const QString& localeIdentifier,
                                                     const QString& path,
                                                     const SpeechRequestOptions& options,
                                                     ResultHandler handler) override;

    // Locales that are supported and available ("zh-CN" and "en-US" at first).
    void setAvailableLocales(const QSet<QString>& locales);
    void setAuthorizationStatus(SpeechAuthorizationStatus status);
    // The answer requestAuthorization() gives (authorised at first); it also becomes the status.
    void setAuthorizationAnswer(SpeechAuthorizationStatus answer);
    void setFileResponder(FileResponder responder);
    // Whether cancel() answers with the Canceled error (on by default).
    void setAnswerCancellation(bool answer);
    // While held, requestAuthorization() keeps its handlers; releaseAuthorizationAnswers()
    // then calls them on the calling thread, so a test decides when an answer arrives.
    void holdAuthorizationAnswers();
    void releaseAuthorizationAnswers();

    int taskCount() const;
    Started task(int index) const;
    std::optional<Started> lastTask() const;
    int liveTaskCount() const;
    int fileTaskCount() const;

    void deliverResult(int index, const QString& text, bool isFinal);
    void deliverError(int index, int code, const QString& description,
                      const QString& domain = QString::fromLatin1(SpeechServiceError::kDomain));

private:
    std::shared_ptr<SpeechServiceTask> record(Started started);
    void cancelled(int index);

    mutable std::mutex m_mutex;
    QSet<QString> m_locales;
    SpeechAuthorizationStatus m_status = SpeechAuthorizationStatus::authorized;
    SpeechAuthorizationStatus m_answer = SpeechAuthorizationStatus::authorized;
    FileResponder m_responder;
    bool m_answerCancellation = true;
    bool m_holdAuthorization = false;
    std::vector<std::function<void(SpeechAuthorizationStatus)>> m_heldAuthorization;
    std::vector<Started> m_tasks;
    // Declared last: destroyed first, so queued answers finish while the rest still exists.
    SerialQueue m_queue{QStringLiteral("com.murmelot.test.fakeSpeech")};
};
