#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "recognition/coordinator_backlog.h"

class SerialQueue;
class SpeechService;
class SpeechServiceTask;

// The drain of the coordinator's backlog: after a final result of the live task, the queued
// segments of every other channel are recognised one at a time, oldest first, each written
// to a temporary WAV file ("ml-backlog-<UUID>.wav", in the run's private folder) and given
// to the speech service as a file request. Their texts leave through onSegmentText with the
// segment's own channel id; when no segment is left, onDrainEnded lets the coordinator
// restart its live task.
//
// Results of a file task that was cancelled or belongs to an earlier drain are ignored
// (each drain and each file has a generation), and every file is removed: after its
// recognition, after a failed write, and at once by stop().
//
// Thread rules: every function and callback runs on `workQueue`. Work queued onto it holds
// the drain weakly; the owner keeps it in a shared_ptr. The service's handlers only hop to
// the queue.
class CoordinatorBacklogDrain : public std::enable_shared_from_this<CoordinatorBacklogDrain> {
public:
    // `backlog` and `service` must outlive the drain; the drain shares `workQueue`, so a
    // service thread that still holds the drain after its owner is gone hops onto a live
    // queue (where the voided generation stops the step). `localeOf` gives the
    // recognition locale of a segment's channel ("zh-CN" when the channel has no pipe) and
    // `contextualStrings` the hotwords of each file request.
    CoordinatorBacklogDrain(CoordinatorBacklog& backlog, SpeechService& service,
                            std::shared_ptr<SerialQueue> workQueue,
                            std::function<QString(const QUuid&)> localeOf,
                            std::function<QStringList()> contextualStrings);
    ~CoordinatorBacklogDrain();

    // A segment's text, trimmed and not empty.
    std::function<void(const QString& text, const QUuid& channelId)> onSegmentText;
    // No segment is left for this drain (started for `liveChannelId`).
    std::function<void(const QUuid& liveChannelId)> onDrainEnded;

    // Closes the open segments of the other channels and recognises the queued segments.
    // A drain already running is abandoned first.
    void start(const QUuid& liveChannelId);
    // Abandons the drain: cancels the file task and removes its file; no callback follows.
    void stop();
    bool isDraining() const { return m_draining; }

private:
    void drainNext();
    void recognize(CoordinatorBacklog::QueuedSegment segment);
    void completeFile(quint64 file, const std::optional<QString>& text);
    void removeCurrentFile();

    CoordinatorBacklog& m_backlog;
    SpeechService& m_service;
    const std::shared_ptr<SerialQueue> m_queue;
    const std::function<QString(const QUuid&)> m_localeOf;
    const std::function<QStringList()> m_contextualStrings;

    bool m_draining = false;
    QUuid m_liveChannelId;
    quint64 m_generation = 0;  // of the current file; a completion for another is ignored
    QString m_filePath;        // the current file, until its completion
    QUuid m_fileChannelId;
    std::shared_ptr<SpeechServiceTask> m_fileTask;
};
