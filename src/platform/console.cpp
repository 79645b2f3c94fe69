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

#include "platform/console_repeat_filter.h"

// What the writer thread reaches of the captures.
struct ConsoleInternals {
    // Ends the bursts of repeated lines that are over (with `all`, every one) and records
    // their count lines.
    static void endRepeatsAndRecord(bool all = false);
    // The same with consoleMutex() held.
    static void endRepeatsLocked(bool all);
};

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
        // The exit ends every burst: its count goes out with the rest.
        for (const QString& line : m_repeats.expire(Clock::Duration::max()))
            appendLocked(line);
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
            wasEmpty = appendLocked(text);
        }
        // The writer takes everything pending at once, so only the first line of a burst
        // needs to wake it (a wake-up is a system call).
        if (wasEmpty)
            m_wake.notify_one();
    }

    // The lines to print for a sighting of a line that outside input can repeat at will.
    QStringList admitRepeat(const QString& kind, const QString& text) {
        QStringList lines;
        bool burstStarted = false;
        {
            std::lock_guard lock(m_mutex);
            const bool hadBurst = m_repeats.hasBurst();
            lines = m_repeats.admit(kind, text, clock().uptime());
            burstStarted = !hadBurst && m_repeats.hasBurst();
        }
        // The writer waits for the end of the first burst; later ones end no earlier.
        if (burstStarted)
            m_wake.notify_one();
        return lines;
    }

    // Ends the bursts that are over by now: their count lines are queued for writing (unless
    // `discard`) in the same step that forgets the bursts, so a new sighting of a text can
    // never be written before its old count. Returns the lines, for the captures.
    // With `all`, every burst ends now.
    QStringList endRepeats(bool discard, bool all = false) {
        QStringList ended;
        bool wasEmpty = false;
        {
            std::lock_guard lock(m_mutex);
            ended = m_repeats.expire(all ? Clock::Duration::max() : clock().uptime());
            if (discard || ended.isEmpty())
                return ended;
            wasEmpty = m_pending.empty();
            for (const QString& line : std::as_const(ended))
                appendLocked(line);
        }
        if (wasEmpty)
            m_wake.notify_one();
        return ended;
    }

    void setClock(Clock* clock) {
        {
            std::lock_guard lock(m_mutex);
            m_clock = clock;
        }
        m_wake.notify_one();
    }

    void flush() {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_appended;
        m_written.wait(lock, [&] { return m_flushed >= target || m_stopping; });
    }

private:
    // Under m_mutex. Returns whether nothing was pending before.
    bool appendLocked(const QString& text) {
        QStringEncoder encoder(QStringEncoder::Utf8);
        const auto room = static_cast<size_t>(encoder.requiredSpace(text.size())) + 1;
        if (m_pending.size() + room > kMaxPending) {
            ++m_dropped;
            return false;
        }
        const bool wasEmpty = m_pending.empty();
        const size_t start = m_pending.size();
        m_pending.resize(start + room);
        char* end = encoder.appendToBuffer(m_pending.data() + start, text);
        *end++ = '\n';
        m_pending.resize(static_cast<size_t>(end - m_pending.data()));
        ++m_appended;
        return wasEmpty;
    }

    // Under m_mutex.
    Clock& clock() const { return m_clock ? *m_clock : Clock::system(); }

    // Under m_mutex, which it releases while it waits: returns true when lines are pending or
    // the writer stops, false when a burst of repeats may have ended. Without a burst it
    // sleeps until woken; with one, until that burst can end.
    bool waitForWork(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            if (m_stopping || !m_pending.empty())
                return true;
            const std::optional<Clock::Duration> burstEnd = m_repeats.nextBurstEnd();
            if (!burstEnd) {
                m_wake.wait(lock);
                continue;
            }
            const Clock::Duration now = clock().uptime();
            if (*burstEnd <= now)
                return false;
            m_wake.wait_for(lock, *burstEnd - now);
        }
    }

    void run() {
        std::string batch;
        for (;;) {
            quint64 upTo = 0;
            quint64 dropped = 0;
            {
                std::unique_lock lock(m_mutex);
                if (!waitForWork(lock)) {
                    lock.unlock();
                    ConsoleInternals::endRepeatsAndRecord();
                    continue;
                }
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
    ConsoleRepeatFilter m_repeats;
    Clock* m_clock = nullptr;  // the system's when null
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
    // Never destroyed, like the writer: its thread may still end a burst of repeats, and
    // read this list, while the process exits.
    static QList<ConsoleCapture*>* const list = new QList<ConsoleCapture*>();
    return *list;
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

void ConsoleInternals::endRepeatsAndRecord(bool all) {
    // The captures' lock first, as in Console::line(), so captures and standard output agree
    // on the order.
    std::unique_lock lock(consoleMutex());
    endRepeatsLocked(all);
}

void ConsoleInternals::endRepeatsLocked(bool all) {
    const int hooks = hookCount.load(std::memory_order_relaxed);
    const QStringList ended = writer().endRepeats(hooks >= kDiscardUnit, all);
    if (ended.isEmpty())
        return;
    if (hooks >= kDiscardUnit)
        discardedLines.fetch_add(quint64(ended.size()), std::memory_order_relaxed);
    for (ConsoleCapture* capture : captures())
        capture->m_lines.append(ended);
}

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

bool Console::peerLine(const QString& text) {
    return peerLine(text, text);
}

bool Console::peerLine(const QString& kind, const QString& text) {
    const QStringList lines = writer().admitRepeat(kind, text);
    for (const QString& line : lines)
        Console::line(line);
    return !lines.isEmpty();
}

namespace {

bool needsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The escape for a character needsEscape() holds.
QString escapeFor(char16_t c) {
    switch (c) {
        case u'\t':
            return QStringLiteral("\\t");
        case u'\n':
            return QStringLiteral("\\n");
        case u'\r':
            return QStringLiteral("\\r");
        case 0x1B:
            return QStringLiteral("\\e");
        default:
            break;
    }
    const QString hex = QString::number(uint(c), 16).toUpper();
    if (c <= 0x9F)
        return QStringLiteral("\\x") + hex.rightJustified(2, u'0');
    return QStringLiteral("\\u{") + hex + u'}';
}

}  // namespace

QString Console::outsideText(const QString& text) {
    qsizetype keep = text.size();
    if (keep > kMaxOutsideTextChars) {
        keep = kMaxOutsideTextChars;
        // A pair stays whole or goes whole.
        if (text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate())
            --keep;
    }
    const QStringView kept = QStringView(text).first(keep);

    // Most outside text is plain: it comes back shared, without a copy.
    bool plain = keep == text.size();
    for (qsizetype i = 0; plain && i < keep; ++i) {
        const QChar c = kept[i];
        if (needsEscape(c.unicode()))
            plain = false;
        else if (c.isHighSurrogate() && i + 1 < keep && kept[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            plain = false;
    }
    if (plain)
        return text;

    QString result;
    result.reserve(keep + 16);
    for (qsizetype i = 0; i < keep; ++i) {
        const QChar c = kept[i];
        if (c.isHighSurrogate() && i + 1 < keep && kept[i + 1].isLowSurrogate()) {
            result.append(c);
            result.append(kept[++i]);
        } else if (c.isSurrogate()) {
            result.append(QChar(QChar::ReplacementCharacter));
        } else if (needsEscape(c.unicode())) {
            result.append(escapeFor(c.unicode()));
        } else {
            result.append(c);
        }
    }
    if (keep < text.size())
        result += QStringLiteral("…(+%1)").arg(text.size() - keep);
    return result;
}

void Console::flush() {
    ConsoleInternals::endRepeatsAndRecord();
    writer().flush();
}

void Console::setClock(Clock* clock) {
    writer().setClock(clock);
}

ConsoleCapture::ConsoleCapture() {
    std::unique_lock lock(consoleMutex());
    // A capture sees the first sighting of every line written while it lives: what came
    // before is counted out now, to those who were listening then.
    ConsoleInternals::endRepeatsLocked(true);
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
