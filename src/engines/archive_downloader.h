#pragma once

#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// Why a download failed. The codes that the model installer shows keep its numbers
// (10: HTTP status, 20: no destination); the others are passed on with their text.
struct ArchiveDownloadError {
    enum Code {
        httpStatus = 10,
        missingDestination = 20,
        transfer = 30,         // the network said no (refused, reset, TLS, truncated body)
        stalled = 31,          // no byte arrived for the stall limit
        insecureAddress = 32,  // not HTTPS (plain HTTP only to a loopback address)
        fileFailed = 33,       // the ".part" file could not be written or renamed
        cancelled = 34,
        tooLarge = 35,        // more bytes than the declared length or the size cap
        timedOut = 36,        // the whole transfer took longer than its size allows
        redirectFailed = 37,  // a redirect loop, or more hops than allowed
    };

    Code code = transfer;
    int status = 0;  // the HTTP status, for httpStatus
    QString description;
};

// One download of a large file into place: the body goes to `destination` + ".part",
// which is renamed to `destination` only after a complete transfer with a 2xx status, so
// a failed or interrupted download never leaves a file at `destination`.
//
// Only HTTPS is fetched, or plain HTTP to a loopback address (local test servers); a
// redirect is followed only to an address that passes the same rule, never from HTTPS to
// plain HTTP, never back to an address already visited, and at most `maxRedirects` times.
// Only the body of the final 2xx response is stored, exactly once.
//
// Bounds: a transfer that receives no byte for `stallTimeout` fails; so does a body larger
// than its Content-Length or than `maxBytes`, and a transfer still running after
// `baseTime` plus its size at `minimumRate` bytes per second (the declared length when
// given, else `maxBytes`: never what has arrived, so an endless body has a fixed end).
// Setting `cancel` ends the transfer within a fraction of a second. Every failure removes
// the ".part" file.
//
// Thread rules: run() blocks the calling thread (never the main thread, never a thread
// whose event loop others rely on: the transfer runs on a thread of its own). `progress`
// is called on that transfer thread with received ÷ total, only when the total is known.
class ArchiveDownloader {
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(4) << 30;
    static constexpr std::chrono::milliseconds kDefaultBaseTime{std::chrono::minutes(2)};
    static constexpr qint64 kDefaultMinimumRate = 64 * 1024;
    static constexpr int kDefaultMaxRedirects = 8;

    struct Options {
        QUrl source;
        QString destination;
        std::function<void(double)> progress;
        std::chrono::milliseconds stallTimeout{60000};
        const std::atomic<bool>* cancel = nullptr;
        qint64 maxBytes = kDefaultMaxBytes;
        std::chrono::milliseconds baseTime{kDefaultBaseTime};
        qint64 minimumRate = kDefaultMinimumRate;  // bytes per second
        int maxRedirects = kDefaultMaxRedirects;
    };

    static std::optional<ArchiveDownloadError> run(const Options& options);

    // HTTPS, or HTTP to 127.0.0.0/8, ::1 or "localhost".
    static bool isAcceptableAddress(const QUrl& url);
};
