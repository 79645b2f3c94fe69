#include "engines/archive_downloader.h"

#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/hand_off_task.h"

namespace {

using Error = ArchiveDownloadError;
using SteadyClock = std::chrono::steady_clock;

// Shared between the waiting caller and the transfer thread.
struct TransferState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;                 // guarded by mutex
    std::optional<Error> failure;      // guarded by mutex
    SteadyClock::time_point lastByte;  // guarded by mutex
    qint64 received = 0;               // guarded by mutex: body bytes stored so far
    qint64 declared = -1;              // guarded by mutex: the final response's length

    void finish(std::optional<Error> result) {
        std::unique_lock lock(mutex);
        if (done)
            return;  // the first result wins; an abort that follows it is dropped
        done = true;
        failure = std::move(result);
        changed.notify_all();
    }
    void touch(qint64 stored = -1) {
        std::unique_lock lock(mutex);
        lastByte = SteadyClock::now();
        if (stored >= 0)
            received = stored;
    }
    void setDeclared(qint64 length) {
        std::unique_lock lock(mutex);
        declared = length;
    }
};

// Lives on the transfer thread; every member is touched only there.
struct Transfer {
    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    QFile partFile;
    qint64 received = 0;
    qint64 cap = 0;         // the most body bytes this response may have
    QSet<QString> visited;  // every address requested, to refuse a redirect loop
    bool secure = false;    // the address requested last is HTTPS
    int redirects = 0;
};

std::optional<int> httpStatus(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

Error httpError(int status) {
    return Error{Error::httpStatus, status, QStringLiteral("模型下载失败（HTTP %1）").arg(status)};
}

Error tooLarge(qint64 cap) {
    return Error{Error::tooLarge, 0,
                 QStringLiteral("模型下载失败：文件大于上限（%1 字节）").arg(cap)};
}

QString addressKey(const QUrl& url) {
    return url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments).toString();
}

// Stores one chunk of the final response's body, within its cap. False after a failure
// (already reported, the reply aborted).
bool store(Transfer& transfer, const QByteArray& chunk, TransferState& state) {
    if (chunk.isEmpty())
        return true;
    if (transfer.received + chunk.size() > transfer.cap) {
        state.finish(tooLarge(transfer.cap));
        transfer.reply->abort();
        return false;
    }
    if (transfer.partFile.write(chunk) != chunk.size()) {
        state.finish(Error{Error::fileFailed, 0, transfer.partFile.errorString()});
        transfer.reply->abort();
        return false;
    }
    transfer.received += chunk.size();
    state.touch(transfer.received);
    return true;
}

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Why the redirect to `target` is not followed, if it is not.
std::optional<Error> redirectRefusal(Transfer& transfer, const QUrl& target, int maxRedirects) {
    if (!ArchiveDownloader::isAcceptableAddress(target) || (transfer.secure && !isHttps(target)))
        return Error{Error::insecureAddress, 0,
                     QStringLiteral("refused redirect to %1").arg(target.toDisplayString())};
    if (transfer.visited.contains(addressKey(target)))
        return Error{
            Error::redirectFailed, 0,
            QStringLiteral("模型下载失败：重定向循环（%1）").arg(target.toDisplayString())};
    if (++transfer.redirects > maxRedirects)
        return Error{Error::redirectFailed, 0,
                     QStringLiteral("模型下载失败：重定向超过 %1 次").arg(maxRedirects)};
    return std::nullopt;
}

void request(Transfer& transfer, const QUrl& url, const ArchiveDownloader::Options& options,
             const std::shared_ptr<TransferState>& state);

// When `reply` is a redirect: ends the transfer when its target is refused, else leaves the
// reply (its body unread) and requests the target. False when it is no redirect.
bool followRedirect(Transfer& transfer, QNetworkReply* reply,
                    const ArchiveDownloader::Options& options,
                    const std::shared_ptr<TransferState>& state) {
    const std::optional<int> status = httpStatus(reply);
    const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!status || *status < 300 || *status > 399 || !location.isValid())
        return false;
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
    transfer.reply = nullptr;
    const QUrl target = reply->url().resolved(location.toUrl());
    if (std::optional<Error> refusal = redirectRefusal(transfer, target, options.maxRedirects)) {
        state->finish(std::move(refusal));
        return true;
    }
    transfer.visited.insert(addressKey(target));
    transfer.secure = isHttps(target);
    state->touch();
    request(transfer, target, options, state);
    return true;
}

// Requests `url`; a redirect it answers with is checked as soon as its head arrives, then
// requested the same way. `options` outlives the transfer (run() waits for its end).
void request(Transfer& transfer, const QUrl& url, const ArchiveDownloader::Options& options,
             const std::shared_ptr<TransferState>& state) {
    // Redirects are followed here, not by Qt: Qt would set out for a hop before telling us
    // of it, so a refused address would be requested all the same.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = transfer.manager.get(request);
    transfer.reply = reply;

    // A new response begins: only a 2xx one is stored, from its first byte, so a body
    // that Qt receives again (a resent request) is never appended to an earlier one.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [&transfer, reply, state, &options, maxBytes = options.maxBytes] {
                         // A redirect's body is never read: the next hop starts at once.
                         if (followRedirect(transfer, reply, options, state))
                             return;
                         const std::optional<int> status = httpStatus(reply);
                         if (!status || *status < 200 || *status > 299)
                             return;
                         transfer.partFile.resize(0);
                         transfer.partFile.seek(0);
                         transfer.received = 0;
                         transfer.cap = maxBytes;
                         const QVariant length =
                             reply->header(QNetworkRequest::ContentLengthHeader);
                         if (length.isValid()) {
                             const qint64 declared = length.toLongLong();
                             state->setDeclared(declared);
                             if (declared > maxBytes) {
                                 state->finish(tooLarge(maxBytes));
                                 reply->abort();
                                 return;
                             }
                             transfer.cap = std::max<qint64>(declared, 0);
                         }
                         state->touch(0);
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&transfer, reply, state] {
        const std::optional<int> status = httpStatus(reply);
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        state->touch();
        if (status && (*status < 200 || *status > 299))
            return;  // the body of an error page is never stored
        store(transfer, chunk, *state);
    });
    const auto progress = options.progress;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, progress, state](qint64 received, qint64 total) {
                         state->touch();
                         // Without a declared length Qt reports the received count as the
                         // total at the end; that is no fraction of a known size.
                         const bool declared =
                             reply->header(QNetworkRequest::ContentLengthHeader).isValid();
                         if (declared && total >= 1 && progress)
                             progress(double(received) / double(total));
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&transfer, reply, state, &options] {
        if (followRedirect(transfer, reply, options, state))
            return;
        const std::optional<int> status = httpStatus(reply);
        if (status && (*status < 200 || *status > 299)) {
            state->finish(httpError(*status));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            state->finish(Error{Error::transfer, 0, reply->errorString()});
            return;
        }
        if (!store(transfer, reply->readAll(), *state))
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != transfer.received) {
            state->finish(Error{Error::transfer, 0,
                                QStringLiteral("transfer ended after %1 of %2 bytes")
                                    .arg(transfer.received)
                                    .arg(length.toLongLong())});
            return;
        }
        // Every byte on disk before the download takes the destination's name, and the name
        // changes hands in one step: a full disk or a crash never leaves a cut file there, nor
        // no file where the previous one stood.
        if (!transfer.partFile.flush() || ::fsync(transfer.partFile.handle()) != 0) {
            state->finish(Error{Error::fileFailed, 0, transfer.partFile.errorString()});
            return;
        }
        transfer.partFile.close();
        if (transfer.partFile.error() != QFileDevice::NoError) {
            state->finish(Error{Error::fileFailed, 0, transfer.partFile.errorString()});
            return;
        }
        const QString& destination = options.destination;
        if (::rename(QFile::encodeName(transfer.partFile.fileName()).constData(),
                     QFile::encodeName(destination).constData()) != 0) {
            state->finish(Error{Error::fileFailed, 0,
                                QStringLiteral("cannot move the download to %1").arg(destination)});
            return;
        }
        state->finish(std::nullopt);
    });
}

void start(Transfer& transfer, const ArchiveDownloader::Options& options,
           const std::shared_ptr<TransferState>& state) {
    transfer.partFile.setFileName(options.destination + QStringLiteral(".part"));
    if (!transfer.partFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state->finish(Error{Error::fileFailed, 0, transfer.partFile.errorString()});
        return;
    }
    transfer.cap = options.maxBytes;
    transfer.visited.insert(addressKey(options.source));
    transfer.secure = isHttps(options.source);
    request(transfer, options.source, options, state);
}

}  // namespace

bool ArchiveDownloader::isAcceptableAddress(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<ArchiveDownloadError> ArchiveDownloader::run(const Options& options) {
    if (options.destination.isEmpty())
        return Error{Error::missingDestination, 0, QStringLiteral("缺少目标路径")};
    if (!isAcceptableAddress(options.source)) {
        return Error{
            Error::insecureAddress, 0,
            QStringLiteral("refused insecure address %1").arg(options.source.toDisplayString())};
    }
    if (!QDir().mkpath(QFileInfo(options.destination).absolutePath()))
        return Error{Error::fileFailed, 0,
                     QStringLiteral("cannot make the folder of %1").arg(options.destination)};

    auto state = std::make_shared<TransferState>();
    const SteadyClock::time_point started = SteadyClock::now();
    state->lastByte = started;
    QThread thread;
    thread.setObjectName(QStringLiteral("com.murmelot.model.download"));
    thread.start();
    auto* context = new QObject;
    context->moveToThread(&thread);
    std::shared_ptr<Transfer> transfer;  // made, used and destroyed on the transfer thread
    QMetaObject::invokeMethod(context, HandOffTask([&transfer, &options, state] {
                                  // Made here so the manager and its reply belong to the transfer
                                  // thread.
                                  transfer = std::make_shared<Transfer>();
                                  start(*transfer, options, state);
                              }),
                              Qt::BlockingQueuedConnection);

    // The time the whole transfer may take for `size` bytes.
    const auto allowance = [&options](qint64 size) {
        const qint64 rate = std::max<qint64>(options.minimumRate, 1);
        return options.baseTime +
               std::chrono::milliseconds(size / rate * 1000 + size % rate * 1000 / rate);
    };
    {
        std::unique_lock lock(state->mutex);
        while (!state->done) {
            state->changed.wait_for(lock, std::chrono::milliseconds(100));
            if (state->done)
                break;
            const SteadyClock::time_point now = SteadyClock::now();
            // Never from what has arrived: a sender faster than the minimum rate would push
            // that limit ahead of itself for ever.
            const auto limit =
                allowance(state->declared >= 0 ? std::min(state->declared, options.maxBytes)
                                               : options.maxBytes);
            std::optional<Error> stop;
            if (options.cancel && options.cancel->load())
                stop = Error{Error::cancelled, 0, QStringLiteral("模型下载已取消")};
            else if (now - state->lastByte >= options.stallTimeout)
                stop = Error{Error::stalled, 0,
                             QStringLiteral("模型下载中断：%1 秒未收到数据")
                                 .arg(options.stallTimeout.count() / 1000.0)};
            else if (now - started >= limit)
                stop = Error{
                    Error::timedOut, 0,
                    QStringLiteral("模型下载超时：%1 秒内未完成").arg(limit.count() / 1000.0)};
            if (!stop)
                continue;
            lock.unlock();
            state->finish(std::move(stop));
            QMetaObject::invokeMethod(context, HandOffTask([&transfer] {
                                          if (transfer && transfer->reply)
                                              transfer->reply->abort();
                                      }),
                                      Qt::BlockingQueuedConnection);
            lock.lock();
        }
    }

    std::optional<Error> result;
    {
        std::unique_lock lock(state->mutex);
        result = state->failure;
    }
    QMetaObject::invokeMethod(context, HandOffTask([&transfer, failed = result.has_value()] {
                                  if (!transfer)
                                      return;
                                  if (transfer->reply) {
                                      transfer->reply->disconnect();
                                      transfer->reply->abort();
                                      delete transfer->reply;
                                      transfer->reply = nullptr;
                                  }
                                  if (transfer->partFile.isOpen())
                                      transfer->partFile.close();
                                  if (failed)
                                      transfer->partFile.remove();
                                  transfer.reset();  // the manager dies on its own thread
                              }),
                              Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete context;  // its thread has finished: no event can reach it any more
    return result;
}
