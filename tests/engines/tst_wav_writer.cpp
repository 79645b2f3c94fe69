/*
 * Checks a writer of mono 16-bit PCM WAV files, both as bytes in memory and as files written by
 * path or into a QFile handed in. The memory tests pin down the 44-byte header and the conversion
 * from float to integer, and one file test then takes the encoder's bytes as its reference. The
 * failure tests expect an optional that holds an error code, and look at what is left on disk.
 * Where a test has rows, Qt Test first calls the slot ending in _data to fill the table, then the
 * slot without that ending once per row.
 */
#include <sys/resource.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <limits>
#include <vector>

#include "engines/wav_writer.h"
#include "platform/private_temp_dir.h"

namespace {

// RIFF numbers have the least significant byte first. The step through quint8 matters because char
// may be signed, and a byte of 0x80 or more would fill the upper bits with ones. Bytes 80 3E 00 00
// give 0x3E80 = 16000. The caller must see to it that at + 3 lies inside the array.
quint32 u32(const QByteArray& b, int at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
           quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}

quint16 u16(const QByteArray& b, int at) {
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

// Index 1 is read at offset 46. The cast brings back the sign: 0xC001 is 49153 unsigned, but
// -16383 as a sample.
qint16 sampleAt(const QByteArray& b, int index) {
    return qint16(u16(b, 44 + 2 * index));
}

}  // namespace

class TestWAVWriter : public QObject {
    Q_OBJECT

private slots:
    void emptyBufferIsHeaderOnly() {
        // No samples is valid input and still gives a complete header.
        const auto bytes = encodeMonoPCM16WAV({}, 16000);
        QVERIFY(bytes);
        QCOMPARE(bytes->size(), 44);
        QCOMPARE(bytes->left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the first eight bytes: 44 - 8 = 36.
        QCOMPARE(u32(*bytes, 4), 36u);
        QCOMPARE(bytes->mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(u32(*bytes, 16), 16u);
        QCOMPARE(u16(*bytes, 20), 1);
        QCOMPARE(u16(*bytes, 22), 1);
        QCOMPARE(u32(*bytes, 24), 16000u);
        // Bytes per second: 16000 samples of 2 bytes in one channel.
        QCOMPARE(u32(*bytes, 28), 32000u);
        QCOMPARE(u16(*bytes, 32), 2);
        QCOMPARE(u16(*bytes, 34), 16);
        QCOMPARE(bytes->mid(36, 4), QByteArray("data"));
        QCOMPARE(u32(*bytes, 40), 0u);
    }

    void sizesAndByteRate_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("count");
        // Three samples make 44 + 6 = 50 bytes, with 42 in the RIFF size and 6 in the data size.
        QTest::newRow("16k, 3 samples") << 16000 << 3;
        QTest::newRow("44.1k, 100 samples") << 44100 << 100;
        QTest::newRow("48k, 1 sample") << 48000 << 1;
    }
    void sizesAndByteRate() {
        QFETCH(int, rate);
        QFETCH(int, count);
        const std::vector<float> samples(count, 0.25f);
        const auto bytes = encodeMonoPCM16WAV(samples, rate);
        QVERIFY(bytes);
        QCOMPARE(bytes->size(), 44 + 2 * count);
        QCOMPARE(u32(*bytes, 4), quint32(36 + 2 * count));
        QCOMPARE(u32(*bytes, 28), quint32(2 * rate));
        QCOMPARE(u32(*bytes, 40), quint32(2 * count));
    }

    void sampleConversion_data() {
        QTest::addColumn<float>("input");
        QTest::addColumn<int>("written");
        const float inf = std::numeric_limits<float>::infinity();
        // The scale is 32767 on both sides, so full negative level gives -32767 and not -32768.
        QTest::newRow("1.0") << 1.0f << 32767;
        QTest::newRow("1.5") << 1.5f << 32767;
        QTest::newRow("+inf") << inf << 32767;
        QTest::newRow("-1.0") << -1.0f << -32767;
        QTest::newRow("-1.5") << -1.5f << -32767;
        QTest::newRow("-inf") << -inf << -32767;
        // 0.5 * 32767 = 16383.5 is cut towards zero for either sign.
        QTest::newRow("0.5 truncates") << 0.5f << 16383;
        QTest::newRow("-0.5 truncates") << -0.5f << -16383;
        // 32766.67 before the cut; rounding would give 32767 here.
        QTest::newRow("0.99999") << 0.99999f << 32766;
        QTest::newRow("zero") << 0.0f << 0;
        // A broken sample is silence, not a full-scale click.
        QTest::newRow("NaN is silence") << std::numeric_limits<float>::quiet_NaN() << 0;
    }
    void sampleConversion() {
        QFETCH(float, input);
        QFETCH(int, written);
        // Enough copies for every way through the conversion: groups and a remainder.
        const std::vector<float> samples(17, input);
        const auto bytes = encodeMonoPCM16WAV(samples, 16000);
        QVERIFY(bytes);
        // Groups of 2, 4, 8 or 16 leave one sample over, so the last index covers the remainder.
        for (int i = 0; i < 17; ++i)
            QCOMPARE(int(sampleAt(*bytes, i)), written);
    }

    void unrepresentableRatesAreRefused_data() {
        QTest::addColumn<qint64>("rate");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-16000);
        // At two bytes per sample this rate needs a byte rate of 2^32, one more than the 32-bit
        // header field can hold. The column is 64 bits wide so that the value arrives whole.
        QTest::newRow("2^31") << qint64(2147483648LL);
    }
    void unrepresentableRatesAreRefused() {
        QFETCH(qint64, rate);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.wav"));
        const float samples[] = {0.1f};
        const auto error = writeMonoPCM16WAV(samples, rate, path);
        QVERIFY(error);
        QCOMPARE(error->code, WAVWriteError::invalidSampleRate);
        // A refused rate must not leave an empty file behind.
        QVERIFY(!QFile::exists(path));
    }

    void writingTwiceKeepsOnlyTheSecondFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.wav"));
        const std::vector<float> longer(1000, 0.5f);
        const float shorter[] = {-0.5f};
        // The result holds an error or nothing, so the negation means success.
        QVERIFY(!writeMonoPCM16WAV(longer, 16000, path));
        QVERIFY(!writeMonoPCM16WAV(shorter, 8000, path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The first file had 2044 bytes; a second write that did not cut it off would leave the
        // old tail in place.
        QCOMPARE(bytes.size(), 46);
        QCOMPARE(u32(bytes, 24), 8000u);
        QCOMPARE(sampleAt(bytes, 0), qint16(-16383));
    }

    void missingFolderFailsAndCreatesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("absent/x.wav"));
        const float samples[] = {0.1f};
        const auto error = writeMonoPCM16WAV(samples, 16000, path);
        QVERIFY(error);
        QCOMPARE(error->code, WAVWriteError::writeFailed);
        QVERIFY(!error->description.isEmpty());
        QVERIFY(!QFile::exists(path));
        // The writer must not create the folder on its own.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("absent"))));
    }

    // Long segments go to the file a buffer at a time: every length around the buffer size must
    // give exactly the bytes of the file encoded whole.
    void writtenFileMatchesTheEncodedOne_data() {
        QTest::addColumn<int>("count");
        // Lengths just below, at and just above 1024 and 8192 samples, then twice 8192, then a
        // long one that is no multiple of either.
        for (const int count : {1023, 1024, 1025, 8191, 8192, 8193, 16384, 120001})
            QTest::addRow("%d samples", count) << count;
    }
    void writtenFileMatchesTheEncodedOne() {
        QFETCH(int, count);
        std::vector<float> samples(static_cast<std::size_t>(count));
        // Gives -1000 to 1000 before the division, so about -1.11 to 1.11. As 37 and 2001 share no
        // factor, the values repeat only after 2001 samples, and a sample lost or moved at a
        // buffer edge changes the bytes.
        for (int i = 0; i < count; ++i)
            samples[std::size_t(i)] = float((i * 37) % 2001 - 1000) / 900.0f;  // some clipped
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.wav"));
        QVERIFY(!writeMonoPCM16WAV(samples, 48000, path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto encoded = encodeMonoPCM16WAV(samples, 48000);
        QVERIFY(encoded);
        QCOMPARE(file.readAll(), *encoded);
    }

    // A device that takes nothing (a full disk) fails the write, whatever the length.
    void fullDeviceFailsTheWrite_data() {
        QTest::addColumn<int>("count");
        // 244 bytes can wait in a buffer until the flush, while 200 044 bytes reach the device
        // earlier.
        QTest::newRow("one buffer") << 100;
        QTest::newRow("many buffers") << 100000;
    }
    void fullDeviceFailsTheWrite() {
        QFETCH(int, count);
        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly))
            QSKIP("/dev/full cannot be opened here");
        const std::vector<float> samples(static_cast<std::size_t>(count), 0.25f);
        const auto error = writeMonoPCM16WAV(samples, 16000, full);
        QVERIFY(error);
        QCOMPARE(error->code, WAVWriteError::writeFailed);
        QVERIFY(!error->description.isEmpty());
        // The writer closes the file it was handed, also after a failure.
        QVERIFY(!full.isOpen());
    }

    // A disk that fills up part way (here: the file size limit, which fails a write past it
    // with EFBIG) fails the write wherever the cut falls, also inside the last buffer that is
    // only written when the file is flushed; a file written by path is removed.
    void aWriteCutPartWayFails_data() {
        QTest::addColumn<bool>("privateFile");
        QTest::addColumn<qint64>("limit");
        for (const bool privateFile : {false, true}) {
            const char* way = privateFile ? "private file" : "by path";
            QTest::addRow("%s, first byte", way) << privateFile << qint64(0);
            QTest::addRow("%s, middle", way) << privateFile << qint64(100'000);
            // The cut comes 1000 bytes before the end of the file.
            QTest::addRow("%s, last 16 KiB", way) << privateFile << qint64(200'044 - 1000);
        }
    }
    void aWriteCutPartWayFails() {
        QFETCH(bool, privateFile);
        QFETCH(qint64, limit);
        const std::vector<float> samples(100'000, 0.25f);  // 200 044 bytes
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("cut.wav"));
        PrivateTempFile temp;
        if (privateFile) {
            temp = PrivateTempDir::createExclusive(QStringLiteral("wav-writer-cut.wav"));
            QVERIFY(temp);
            path = temp.path;
        }
        std::optional<WAVWriteError> error;
        bool limited = false;
        {
            // The default action of SIGXFSZ ends the process; ignored, it lets the write return
            // its error.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            ::getrlimit(RLIMIT_FSIZE, &old);
            // Only the soft limit goes down. The hard limit stays, so the old value can be set
            // again without special rights.
            rlimit lowered = old;
            lowered.rlim_cur = rlim_t(limit);
            // The result is kept and checked later: a failing QVERIFY leaves the function at once,
            // and the limit would stay on the whole process.
            limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
            error = privateFile ? writeMonoPCM16WAV(samples, 16000, *temp.file)
                                : writeMonoPCM16WAV(samples, 16000, path);
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
        QVERIFY(limited);
        QVERIFY(error);
        QCOMPARE(error->code, WAVWriteError::writeFailed);
        // A file handed in stays with its creator, and the successful removal also shows that the
        // writer left it there.
        if (privateFile)
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(!QFile::exists(path));
    }

    void writesIntoAnExclusivePrivateFile() {
        PrivateTempFile temp =
            PrivateTempDir::createExclusive(QStringLiteral("wav-writer-test.wav"));
        QVERIFY(temp);
        const float samples[] = {0.5f, -0.5f};
        QVERIFY(!writeMonoPCM16WAV(samples, 16000, *temp.file));
        // Closing also flushes, so the second QFile below sees every byte.
        QVERIFY(!temp.file->isOpen());
        QFile file(temp.path);
        // Neither the group nor others may read or write the file; the mask leaves the owner's
        // bits out of the comparison.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                       QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), 48);
        QCOMPARE(sampleAt(bytes, 1), qint16(-16383));
        file.close();
        // The file lies outside any QTemporaryDir of this test, so it is removed by hand.
        QVERIFY(QFile::remove(temp.path));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWAVWriter)
#include "tst_wav_writer.moc"
