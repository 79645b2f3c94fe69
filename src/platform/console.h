#pragma once

#include <QString>
#include <QStringList>

// The one sink for the application's console diagnostics: single lines that begin with
// an emoji marker ("❌", "⚠️", "✅", "ℹ️", …). Lines go to standard output.
//
// Thread rules: line() may be called from any thread except real-time audio callbacks
// (it takes a lock and allocates).
class Console {
public:
    static void line(const QString& text);
};

// Records every console line written while it is alive, from any thread (lines are still
// printed). Meant for tests; several captures may be alive at once.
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
    QStringList m_lines;  // guarded by the console's lock
};
