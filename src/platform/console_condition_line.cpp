#include "platform/console_condition_line.h"

#include "platform/console.h"
#include "platform/console_repeat_filter.h"

bool ConsoleConditionLine::report(const QString& text) {
    std::lock_guard lock(m_lock);
    if (m_count > 0 && text == m_text) {
        ++m_count;
        return false;
    }
    closeLocked();
    m_text = text;
    m_count = 1;
    // Printed under the lock, so a count line never follows the next condition's first line.
    Console::line(text);
    return true;
}

void ConsoleConditionLine::end() {
    std::lock_guard lock(m_lock);
    closeLocked();
}

void ConsoleConditionLine::closeLocked() {
    if (m_count > 1)
        Console::line(ConsoleRepeatFilter::countLine(m_text, m_count));
    m_text.clear();
    m_count = 0;
}
