#pragma once

#include <QString>
#include <QStringList>

class Clock;

// The one sink for the application's console diagnostics: single lines that begin with
// an emoji marker ("❌", "⚠️", "✅", "ℹ️", …). Lines go to standard output, written by
// a background writer so that a slow or stalled terminal or pipe never holds up the caller (the
// main thread logs on every recognised segment). Lines keep their order. If standard output stays
// blocked, at most a few MiB are held and later lines are counted as dropped.
//
// Thread rules: line() and flush() may be called from any thread except real-time audio
// callbacks (they take a lock and allocate).
class Console {
public:
    static void line(const QString& text);

    // A line that outside input (a peer, a file, a server) can make us write as often as it
    // likes. Its first sighting is printed at once and verbatim; repeats of the same text
    // that follow each other within a second are only counted, and when a second passes
    // without one the line is printed once more with the count appended (" (×N)", N in all).
    // Different texts never hold each other up. Returns whether `text` was printed now (not
    // only counted), so a caller can write its other logs of the line as seldom.
    static bool peerLine(const QString& text);
    // The same for a line whose text varies with what outside input sent (a length, a Host
    // value, a tool's message): lines of one `kind` fold into one burst whatever their texts,
    // and the count line repeats the text of the burst's last line. Kinds are a few fixed
    // names chosen by the callers, never outside input.
    static bool peerLine(const QString& kind, const QString& text);

    // `text` as a console line may show text from outside (a file, a peer, a tool): every
    // control character (C0, DEL, C1, and the Unicode line/paragraph separators and bidi
    // controls U+202A–U+202E, U+2066–U+2069) written as an escape, lone surrogates as U+FFFD,
    // and cut to kMaxOutsideTextChars characters followed by "…(+N)" naming how many were left
    // out, never inside a surrogate pair. Pure; any thread.
    //
    // The escapes: \t, \n and \r for tab, line feed and carriage return; \e for ESC; \x and
    // two upper-case hex digits for every other C0 character, DEL and C1 (\x00, \x7F, \x9B);
    // \u{…} and four upper-case hex digits for the separators and bidi controls (\u{2028},
    // \u{202E}). A backslash in the text stays as it is. Characters are UTF-16 code units of
    // `text`, and the cut comes before the escaping: at most kMaxOutsideTextChars of them are
    // shown (an escape shows one), and N counts the rest.
    static constexpr qsizetype kMaxOutsideTextChars = 200;
    static QString outsideText(const QString& text);

    // Prints the count lines of bursts that have ended by now, then waits until every line
    // given so far has been handed to standard output.
    static void flush();

    // The clock that times bursts of repeated lines; the system's when null. For tests; the
    // clock must stay alive until it is replaced.
    static void setClock(Clock* clock);
};

// Records every console line written while it is alive, from any thread (lines are still
// printed). Meant for tests; several captures may be alive at once. Making one ends every
// burst of repeated lines at once (their counts go to the captures already alive), so a new
// capture records the first sighting of each line it is there for.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QStringList lines() const;
    // Number of recorded lines that contain `fragment`.
    int count(const QString& fragment) const;
    bool contains(const QString& fragment) const { return count(fragment) > 0; }
    void clear();

private:
    friend class Console;
    friend struct ConsoleInternals;
    QStringList m_lines;  // guarded by the console's lock
};

// Drops every console line written while it is alive, from any thread, instead of handing it
// to standard output, and counts them; captures alive at the same time still record the lines.
// Meant for benchmarks, which write far more lines than a terminal or file should take.
class ConsoleDiscard {
public:
    ConsoleDiscard();
    ~ConsoleDiscard();
    ConsoleDiscard(const ConsoleDiscard&) = delete;
    ConsoleDiscard& operator=(const ConsoleDiscard&) = delete;

    // Lines dropped since the first discard of the process began.
    static quint64 droppedLines();
};
