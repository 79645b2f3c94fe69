#include "stall_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>

namespace {
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

StallWatch::StallWatch() : m_thread([this] { run(); }) {}

StallWatch::~StallWatch() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->quit = true;
    }
    m_state->wake.notify_all();
    m_thread.join();
}

void StallWatch::start() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->longestNs = 0;
        m_state->watching = true;
        // A stamp posted before has waited for whatever the main thread did since (a wait for
        // the settings file, say): it does not count, and the next one is posted at once.
        m_state->pendingSinceNs = 0;
    }
    m_state->wake.notify_all();
}

double StallWatch::stop() {
    std::unique_lock lock(m_state->mutex);
    m_state->watching = false;
    // A stamp still waiting counts as far as it has waited.
    if (m_state->pendingSinceNs != 0)
        m_state->longestNs = std::max(m_state->longestNs, nowNs() - m_state->pendingSinceNs);
    return double(m_state->longestNs) / 1e6;
}

void StallWatch::run() {
    const std::shared_ptr<State> state = m_state;
    std::unique_lock lock(state->mutex);
    while (!state->quit) {
        if (!state->watching || state->pendingSinceNs != 0) {
            state->wake.wait_for(lock, std::chrono::milliseconds(2));
            continue;
        }
        const qint64 sent = nowNs();
        state->pendingSinceNs = sent;
        QMetaObject::invokeMethod(
            qApp,
            [state, sent] {
                std::lock_guard inner(state->mutex);
                if (state->pendingSinceNs == sent) {
                    if (state->watching)
                        state->longestNs = std::max(state->longestNs, nowNs() - sent);
                    state->pendingSinceNs = 0;
                }
                state->wake.notify_all();
            },
            Qt::QueuedConnection);
        state->wake.wait_for(lock, std::chrono::milliseconds(2));
    }
}
