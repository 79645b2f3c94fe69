#include "console.h"

#include <QList>
#include <cstdio>
#include <mutex>

namespace {

std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

QList<ConsoleCapture*>& captures() {
    static QList<ConsoleCapture*> list;
    return list;
}

}  // namespace

void Console::line(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::unique_lock lock(consoleMutex());
    for (ConsoleCapture* capture : captures())
        capture->m_lines.append(text);
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

ConsoleCapture::ConsoleCapture() {
    std::unique_lock lock(consoleMutex());
    captures().append(this);
}

ConsoleCapture::~ConsoleCapture() {
    std::unique_lock lock(consoleMutex());
    captures().removeAll(this);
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
