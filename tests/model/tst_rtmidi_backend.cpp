// The MIDI backend on a machine whose ALSA sequencer cannot be opened (the test points
// ALSA at a configuration file that does not exist): the controller's own console line is
// the only report; neither the ALSA library nor RtMidi prints to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "automation/midi_controller.h"
#include "platform/console.h"
#include "platform/rtmidi_backend.h"

namespace {
// Everything written to file descriptor 2 while `work` runs.
template <typename Work>
QByteArray standardErrorOf(const QString& path, Work work) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0)
        return QByteArrayLiteral("could not redirect standard error");
    ::dup2(file, 2);
    ::close(file);
    work();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QFile written(path);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}
}  // namespace

class TestRtMidiBackend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("ALSA_CONFIG_PATH").contains(QLatin1String("missing")),
                 "run through CTest: the test points ALSA at a missing configuration");
    }

    void alsaFailureIsTheControllersOneLine() {
        QTemporaryDir folder;
        ConsoleCapture console;
        const QByteArray written = standardErrorOf(folder.filePath(QStringLiteral("stderr")), [] {
            MIDIController controller(std::make_unique<RtMidiBackend>(RtMidiBackend::Api::alsa));
            QVERIFY(!controller.hasClient());
        });
        QCOMPARE(console.count(QStringLiteral("创建MIDI客户端失败: ")), 1);
        // Neither the ALSA library nor RtMidi prints anything of its own.
        QVERIFY2(written.trimmed().isEmpty(), written.constData());
    }
};

QTEST_GUILESS_MAIN(TestRtMidiBackend)
#include "tst_rtmidi_backend.moc"
