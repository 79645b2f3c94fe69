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
        HttpStatus = 10,
        MissingDestination = 20,
        Transfer = 30,         // the network said no (refused, reset, TLS, truncated body)
        Stalled = 31,          // no byte arrived for the stall limit
        InsecureAddress = 32,  // not HTTPS (plain HTTP only to a loopback address)
        FileFailed = 33,       // the ".part" file could not be written or renamed
        Cancelled = 34,
    };

    Code code = Transfer;
    int httpStatus = 0;  // for HttpStatus
    QString description;
};

// One download of a large file into place: the body goes to `destination` + ".part",
// which is renamed to `destination` only after a complete transfer with a 2xx status, so
// a failed or interrupted download never leaves a file at `destination`.
//
// Only HTTPS is fetched, or plain HTTP to a loopback address (local test servers); a
// redirect is followed only to an address that passes the same rule, and never from
// HTTPS to plain HTTP. A transfer that receives no byte for `stallTimeout` fails.
//
// Thread rules: run() blocks the calling thread (never the main thread, never a thread
// whose event loop others rely on: the transfer runs on a thread of its own). `progress`
// is called on that transfer thread with received ÷ total, only when the total is known.
class ArchiveDownloader {
public:
    struct Options {
        QUrl source;
        QString destination;
        std::function<void(double)> progress;
        std::chrono::milliseconds stallTimeout{60000};
        const std::atomic<bool>* cancel = nullptr;
    };

    static std::optional<ArchiveDownloadError> run(const Options& options);

    // HTTPS, or HTTP to 127.0.0.0/8, ::1 or "localhost".
    static bool isAcceptableAddress(const QUrl& url);
};
