#include "fake_tool_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <chrono>
#include <cstdio>
#include <thread>

QByteArray fakeEnvironment(const char* name, const QByteArray& fallback) {
    // A variable that is set but empty yields an empty array, not the fallback.
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : fallback;
}

int fakeEnvironmentInt(const char* name, int fallback) {
    bool ok = false;
    const int value = fakeEnvironment(name).toInt(&ok);
    return ok ? value : fallback;
}

FakeWAVInfo fakeReadWavInfo(const QString& path) {
    FakeWAVInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return info;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    qsizetype offset = 12;
    int blockAlign = 0;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(data + offset + 4);
        // 24 is the 8-byte chunk header plus the 16 bytes of format fields read below.
        if (id == "fmt " && offset + 24 <= bytes.size()) {
            info.channels = qFromLittleEndian<quint16>(data + offset + 10);
            info.sampleRate = int(qFromLittleEndian<quint32>(data + offset + 12));
            blockAlign = qFromLittleEndian<quint16>(data + offset + 20);
            info.bitsPerSample = qFromLittleEndian<quint16>(data + offset + 22);
        } else if (id == "data") {
            // The declared size may exceed what the file holds: with 32000 declared, 8000 present
            // and 2-byte frames, 4000 frames are counted.
            const qint64 available = bytes.size() - offset - 8;
            // Stays false when no format chunk came first, which avoids a division by zero.
            if (blockAlign > 0)
                info.frames = std::min<qint64>(size, available) / blockAlign;
            return info;
        }
        // RIFF pads odd chunks to an even length, so a size of 5 advances 14 bytes.
        offset += 8 + qsizetype(size) + (size & 1);
    }
    return info;
}

void fakeRecordRun(const QString& tool, const QStringList& arguments, const QString& wavPath,
                   const QStringList& envNames) {
    const QByteArray logPath = fakeEnvironment("FAKE_TOOL_LOG");
    if (logPath.isEmpty())
        return;
    const FakeWAVInfo wav = fakeReadWavInfo(wavPath);
    QJsonObject env;
    for (const QString& name : envNames) {
        const QByteArray key = name.toLocal8Bit();
        // Unset variables are left out, so a test can tell them from empty ones.
        if (qEnvironmentVariableIsSet(key.constData()))
            env.insert(name, QString::fromLocal8Bit(qgetenv(key.constData())));
    }
    const QJsonObject record{
        {QStringLiteral("tool"), tool},
        {QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
        {QStringLiteral("wav"), wavPath},
        {QStringLiteral("wavRate"), wav.sampleRate},
        {QStringLiteral("wavSamples"), double(wav.frames)},
        {QStringLiteral("wavBits"), wav.bitsPerSample},
        {QStringLiteral("env"), env},
    };
    QFile log(QString::fromLocal8Bit(logPath));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

void fakeDelayAndFlood(const char* prefix) {
    const QByteArray delayName = QByteArray("FAKE_") + prefix + "_DELAY_MS";
    const QByteArray floodName = QByteArray("FAKE_") + prefix + "_STDERR_FLOOD";
    const int flood = fakeEnvironmentInt(floodName.constData(), 0);
    static const char line[] = "log: filler line of a chatty tool, written to fill the pipe\n";
    // Writes whole 60-byte lines without the terminating NUL, so a flood of 100 gives 120 bytes.
    for (int written = 0; written < flood; written += int(sizeof line - 1))
        std::fwrite(line, 1, sizeof line - 1, stderr);
    std::fflush(stderr);
    const int delay = fakeEnvironmentInt(delayName.constData(), 0);
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}
