#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Shared by the stand-in tools: what a fake tool reads from its environment, the WAV file
// it was given and the record of its run.

// The value of `name`, or `fallback` when it is not set.
QByteArray fakeEnvironment(const char* name, const QByteArray& fallback = {});
int fakeEnvironmentInt(const char* name, int fallback);

// Rate and frame count of a 16-bit or float WAV file; rate 0 when it is unreadable.
struct FakeWAVInfo {
    int sampleRate = 0;
    qint64 frames = 0;
    int channels = 0;
    int bitsPerSample = 0;
};
FakeWAVInfo fakeReadWavInfo(const QString& path);

// Appends one JSON line to the file named by FAKE_TOOL_LOG (when set):
// {"tool":…, "args":[…], "wav":…, "wavRate":…, "wavSamples":…, "env":{…}}. `envNames`
// lists variables whose values are recorded (so tests can see what the child inherited).
void fakeRecordRun(const QString& tool, const QStringList& arguments, const QString& wavPath,
                   const QStringList& envNames = {});

// Honours FAKE_<prefix>_DELAY_MS and FAKE_<prefix>_STDERR_FLOOD (bytes of log lines to
// standard error, written before the result so a tool that fills the pipe is modelled).
void fakeDelayAndFlood(const char* prefix);
