#include "platform/console.h"

#include <QList>
#include <QStringEncoder>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

// Owns the writer thread. Never destroyed (see writer()); stopped at the process exit,
// which writes what is left.
class ConsoleWriter {
public:
    static constexpr size_t kMaxPending = 4 * 1024 * 1024;

    ConsoleWriter() : m_thread([this] { run(); }) {}

    // Writes what is left, but never holds up the exit for long on a stalled output. Lines
    // appended later stay pending and are not written.
    void stop() {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        const bool finished =
            m_written.wait_for(lock, std::chrono::seconds(2), [&] { return m_finished; });
        lock.unlock();
        if (finished)
            m_thread.join();
        else
            // The only detached thread: this runs at process exit, the writer is stuck in a
            // write to an output that does not drain (a full pipe nobody reads), and joining
            // would hang the exit for good. The process ends it.
            m_thread.detach();
    }

    // Encodes straight into the pending buffer: no temporary per line.
    void append(const QString& text) {
        bool wasEmpty = false;
        {
            std::lock_guard lock(m_mutex);
            QStringEncoder encoder(QStringEncoder::Utf8);
            const auto room = static_cast<size_t>(encoder.requiredSpace(text.size())) + 1;
            if (m_pending.size() + room > kMaxPending) {
                ++m_dropped;
                return;
            }
            wasEmpty = m_pending.empty();
            const size_t start = m_pending.size();
            m_pending.resize(start + room);
            char* end = encoder.appendToBuffer(m_pending.data() + start, text);
            *end++ = '\n';
            m_pending.resize(static_cast<size_t>(end - m_pending.data()));
            ++m_appended;
        }
        // The writer takes everything pending at once, so only the first line of a burst
        // needs to wake it (a wake-up is a system call).
        if (wasEmpty)
            m_wake.notify_one();
    }

    void flush() {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_appended;
        m_written.wait(lock, [&] { return m_flushed >= target || m_stopping; });
    }

private:
    void run() {
        std::string batch;
        for (;;) {
            quint64 upTo = 0;
            quint64 dropped = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
                if (!m_stopping) {
                    // Lines come in bursts (one per rule, per segment); gathering a burst
                    // for a moment saves a wake-up and a write per line.
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    lock.lock();
                }
                if (m_pending.empty() && m_stopping) {
                    m_finished = true;
                    m_written.notify_all();
                    return;
                }
                batch.swap(m_pending);
                upTo = m_appended;
                dropped = std::exchange(m_dropped, 0);
            }
            if (dropped > 0) {
                const std::string note =
                    "⚠️ 控制台输出受阻，已丢弃 " + std::to_string(dropped) + " 行\n";
                std::fwrite(note.data(), 1, note.size(), stdout);
            }
            std::fwrite(batch.data(), 1, batch.size(), stdout);
            std::fflush(stdout);
            batch.clear();
            {
                std::lock_guard lock(m_mutex);
                m_flushed = upTo;
            }
            m_written.notify_all();
        }
    }

    std::mutex m_mutex;  // guards everything below but m_thread
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::string m_pending;
    quint64 m_appended = 0;
    quint64 m_flushed = 0;
    quint64 m_dropped = 0;
    bool m_stopping = false;
    bool m_finished = false;
    std::thread m_thread;  // last: starts once the fields above exist
};

ConsoleWriter& writer() {
    // Never destroyed, only stopped: a thread nobody joins (a queue that ended itself) may
    // still write a line while the process exits, and its lock and wake-ups must still be
    // there for it.
    static ConsoleWriter* const instance = new ConsoleWriter();
    static const struct StopAtExit {
        ~StopAtExit() { instance->stop(); }
    } stopAtExit;
    return *instance;
}

QList<ConsoleCapture*>& captures() {
    static QList<ConsoleCapture*> list;
    return list;
}

// Captures alive (low 16 bits) and discards alive (kDiscardUnit each), changed under
// consoleMutex(). One word, so that the usual case, neither, costs one load per line.
constexpr int kDiscardUnit = 1 << 16;
std::atomic<int> hookCount{0};
std::atomic<quint64> discardedLines{0};

// Called with consoleMutex() held or with no capture alive.
void writeOut(const QString& text, int hooks) {
    if (hooks >= kDiscardUnit) {
        discardedLines.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    writer().append(text);
}

}  // namespace

void Console::line(const QString& text) {
    // Without captures (always, outside tests) the writer's own lock is the only one taken.
    const int hooks = hookCount.load(std::memory_order_acquire);
    if ((hooks & (kDiscardUnit - 1)) == 0) {
        writeOut(text, hooks);
        return;
    }
    // One lock across both, so captures and standard output see the same order.
    std::unique_lock lock(consoleMutex());
    for (ConsoleCapture* capture : captures())
        capture->m_lines.append(text);
    writeOut(text, hookCount.load(std::memory_order_relaxed));
}

void Console::flush() {
    writer().flush();
}

ConsoleCapture::ConsoleCapture() {
    std::unique_lock lock(consoleMutex());
    captures().append(this);
    hookCount.fetch_add(1, std::memory_order_release);
}

ConsoleCapture::~ConsoleCapture() {
    std::unique_lock lock(consoleMutex());
    captures().removeAll(this);
    hookCount.fetch_sub(1, std::memory_order_release);
}

ConsoleDiscard::ConsoleDiscard() {
    std::unique_lock lock(consoleMutex());
    hookCount.fetch_add(kDiscardUnit, std::memory_order_release);
}

ConsoleDiscard::~ConsoleDiscard() {
    std::unique_lock lock(consoleMutex());
    hookCount.fetch_sub(kDiscardUnit, std::memory_order_release);
}

quint64 ConsoleDiscard::droppedLines() {
    return discardedLines.load(std::memory_order_relaxed);
}

QStringList ConsoleCapture::lines() const {
    std::unique_lock lock(consoleMutex());
    return m_lines;
}

int ConsoleCapture::count(const QString& fragment) const {
    std::unique_lock lock(consoleMutex());
    int n = 0;
    for (const QString& l : m_lines)
        if (l.contains(fragment))
            ++n;
    return n;
}

void ConsoleCapture::clear() {
    std::unique_lock lock(consoleMutex());
    m_lines.clear();
}
