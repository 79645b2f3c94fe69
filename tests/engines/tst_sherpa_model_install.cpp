/*
 * Tests the download and installation of speech models against an HTTP server on the loopback
 * interface, with small tar.bz2 archives built in memory. The transfer tests mostly run
 * ArchiveDownloader through download(); the installer tests run a SherpaOnnxRuntimeBootstrap
 * through ensureReady(), after init() has pointed its download address at the server. Both helpers
 * do the blocking work through runInBackground and hand back its result, while installer progress
 * reaches m_records and m_completions through the event loop and has to be waited for. The outcome
 * is judged by the returned error, the files left on disk and the requests the server has seen.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <thread>

#include "engines/archive_downloader.h"
#include "engines/download_progress_hub.h"
#include "engines/sherpa_onnx_runtime_bootstrap.h"
#include "engines/sherpa_onnx_websocket_engine.h"
#include "loopback_http_server.h"
#include "model_archive_builder.h"
#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "run_in_background.h"
#include "settings_test_folder.h"

// Lets a Response be the type of a test data column; addColumn and QFETCH need the type known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(LoopbackHTTPServer::Response)

using namespace std::chrono_literals;

namespace {

using Phase = ModelDownloadProgress::Phase;
// Milliseconds. The QTRY macros return as soon as their condition holds, so only a failing check
// waits this long.
constexpr int kWait = 60000;

// The folder at the top of the archive. The archive's file name below is this name plus .tar.bz2,
// and the two must stay in step with what the installer asks for.
const QByteArray kFunASRTop = "sherpa-onnx-paraformer-zh-int8-2025-10-07";
const QString kFunASRArchive = QStringLiteral("sherpa-onnx-paraformer-zh-int8-2025-10-07.tar.bz2");

// A complete model as far as the installer checks: both files whose absence it reports.
// badArchivesAreDeleted passes a shorter list to get an incomplete one.
QByteArray funasrArchive() {
    return buildTarBz2(modelArchiveEntries(kFunASRTop, {"tokens.txt", "model.int8.onnx"}));
}

}  // namespace

// Qt Test calls a _data function before init() runs for its rows. Rows therefore must not use
// m_http, which at that point is null or belongs to an earlier test; addresses on the server are
// put together in the test body instead.
class TestSherpaModelInstall : public QObject {
    Q_OBJECT

private:
    // Replaced by init() for every test and data row, so routes and recorded requests never carry
    // over.
    std::unique_ptr<LoopbackHTTPServer> m_http;
    // Progress records since init(), in order of arrival. Neither this list nor the counter below
    // has a lock; tests read them from the main thread after letting the event loop deliver.
    QList<ModelDownloadProgress> m_records;
    int m_completions = 0;
    // One folder for the whole run. init() empties only its downloads subfolder, so a test that
    // uses another one, such as tools, has to clear it itself.
    QTemporaryDir m_scratch;
    SettingsTestFolder m_settingsFolder;
    // Declared after m_settingsFolder and so destroyed before it: the store goes away while its
    // folder still exists.
    std::unique_ptr<SettingsStore> m_settings;

    // Runs one transfer from the server and waits for its end, returning nothing on success.
    // Because the result comes back only when the run is over, the lambda may capture the
    // arguments and locals by reference.
    std::optional<ArchiveDownloadError> download(
        const QByteArray& path, const QString& destination, QList<double>* fractions = nullptr,
        std::chrono::milliseconds stall = 60s,
        const std::function<void(ArchiveDownloader::Options&)>& adjust = {}) {
        // The progress callback owns shares of the list and its mutex, so both stay valid for as
        // long as any copy of the callback exists, even past the return of this method.
        auto reported = std::make_shared<QList<double>>();
        auto mutex = std::make_shared<std::mutex>();
        auto result = runInBackground<std::optional<ArchiveDownloadError>>([&] {
            ArchiveDownloader::Options options;
            options.source = QUrl(QString::fromLatin1(m_http->url(path)));
            options.destination = destination;
            options.stallTimeout = stall;
            options.progress = [reported, mutex](double f) {
                std::unique_lock lock(*mutex);
                reported->append(f);
            };
            // Runs after the other options are filled in, so a test can override any of them.
            // aRedirectsBodyIsNotWaitedFor, for example, turns the 60 s stall limit into 10 s this
            // way.
            if (adjust)
                adjust(options);
            return ArchiveDownloader::run(options);
        });
        // Copied under the lock, because progress may be reported from another thread. The copy is
        // made for a failed transfer as well.
        if (fractions) {
            std::unique_lock lock(*mutex);
            *fractions = *reported;
        }
        return result;
    }

    // Returns the paths together with the error, so that a test can check both with one structured
    // binding. The bootstrap is passed by reference: calling this twice with the same one shows
    // what it remembers between attempts.
    std::pair<std::optional<SherpaOnnxBackend::ModelPaths>, MurmelotError> ensureReady(
        SherpaOnnxRuntimeBootstrap& bootstrap) {
        using Result = std::pair<std::optional<SherpaOnnxBackend::ModelPaths>, MurmelotError>;
        return runInBackground<Result>([&bootstrap] {
            MurmelotError error;
            auto paths = bootstrap.ensureReady(&error);
            return Result{paths, error};
        });
    }

    // init() deletes the downloads folder and no test creates it again, so a successful transfer
    // has also had to create the folder.
    QString destination() const { return m_scratch.path() + QStringLiteral("/downloads/file.bin"); }

    // Routes "from>to" pairs of paths as redirects to this server.
    void routeRedirects(const QStringList& hops) {
        // For example, "/a>/b" makes /a answer with a redirect to the full address of /b. Each
        // string needs its '>', since both halves are read. The last target gets no route here; a
        // test that expects to arrive there adds it.
        for (const QString& hop : hops) {
            const QStringList ends = hop.split(QLatin1Char('>'));
            m_http->route(ends[0].toLatin1(),
                          LoopbackHTTPServer::Response::redirect(m_http->url(ends[1].toLatin1())));
        }
    }

private slots:
    // Runs once, before the first init(). The subscription made here serves the whole run, which
    // is why init() has to reset what it collects.
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        subscribeDownloadProgress(
            this, [this](const ModelDownloadProgress& p) { m_records << p; },
            [this] { ++m_completions; });
        // Names an existing executable as the recognition tool. Without one, ensureReady() ends
        // with code 2 before it touches the model, as withoutToolsNothingIsCreated shows, and no
        // other installer test would get to its subject.
        qputenv("MURMELOT_FUNASR_SHERPA_BIN", FAKE_SHERPA_OFFLINE);
        qputenv("MURMELOT_QWEN_SHERPA_BIN", FAKE_SHERPA_OFFLINE);
        // Points at a folder that is never created, so a tool bundled with a real build cannot be
        // found and change the results.
        AppPaths::setResourceRootOverride(m_scratch.path() + QStringLiteral("/no-resources"));
    }

    // The server has to exist before the settings are written, because the download base holds its
    // address. A bootstrap made in a test then asks this server and not the public one.
    void init() {
        m_http = std::make_unique<LoopbackHTTPServer>();
        m_settings = std::make_unique<SettingsStore>(m_settingsFolder.freshPath());
        SherpaOnnxRuntimeBootstrap::kDownloadBase.write(
            *m_settings, QString::fromLatin1(m_http->url("/asr-models/")));
        // A model or kept archive left here by an earlier test would let a later one succeed
        // without the download it means to exercise.
        QDir(AppPaths::dataDir()).removeRecursively();
        QDir(m_scratch.path() + QStringLiteral("/downloads")).removeRecursively();
        m_records.clear();
        m_completions = 0;
    }

    // --- the transfer ---

    void downloadsIntoPlace_data() {
        QTest::addColumn<bool>("sendLength");
        QTest::newRow("with length") << true;
        QTest::newRow("without length") << false;
    }
    // Checks the success path: the bytes match, the partial file is gone, and progress rises to
    // exactly 1.0 when the server announces a length.
    void downloadsIntoPlace() {
        QFETCH(bool, sendLength);
        const QByteArray body(300 * 1024, 'm');
        m_http->route("/f", LoopbackHTTPServer::Response::ok(body, sendLength));
        QList<double> fractions;
        QVERIFY(!download("/f", destination(), &fractions));
        QFile file(destination());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QVERIFY(!QFileInfo::exists(destination() + QStringLiteral(".part")));
        if (sendLength) {
            QVERIFY(!fractions.isEmpty());
            QCOMPARE(fractions.last(), 1.0);
            QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        } else {
            QVERIFY(fractions.isEmpty());  // an unknown total gives no fraction
        }
    }

    void failedTransfersLeaveNoFile_data() {
        QTest::addColumn<LoopbackHTTPServer::Response>("response");
        QTest::addColumn<int>("code");
        const QByteArray body(64 * 1024, 'x');
        // The 404 status has no body worth keeping: the error text must not be stored as if it
        // were the archive.
        QTest::newRow("404") << LoopbackHTTPServer::Response::withStatus(404, "nope")
                             << int(ArchiveDownloadError::httpStatus);
        QTest::newRow("stall") << LoopbackHTTPServer::Response::stalled(body, 1000)
                               << int(ArchiveDownloadError::stalled);
        QTest::newRow("truncated") << LoopbackHTTPServer::Response::truncated(body, 1000)
                                   << int(ArchiveDownloadError::transfer);
        // The target lies in a range reserved for documentation, so no real host is involved. The
        // expected code is insecureAddress rather than transfer, which shows that the hop is
        // refused by its address and not by a failed connection.
        QTest::newRow("redirect to plain HTTP elsewhere")
            << LoopbackHTTPServer::Response::redirect("http://192.0.2.1/f")
            << int(ArchiveDownloadError::insecureAddress);
    }
    void failedTransfersLeaveNoFile() {
        QFETCH(LoopbackHTTPServer::Response, response);
        QFETCH(int, code);
        m_http->route("/f", response);
        // The 1 s stall limit keeps the stalled row short. The other rows end for their own reason
        // and do not depend on it.
        const auto error = download("/f", destination(), nullptr, 1s);
        QVERIFY(error);
        QCOMPARE(int(error->code), code);
        // Only the 404 row has a status to compare. The installer passes this same description on,
        // as failedDownloadIsFinalForTheRun checks.
        if (code == ArchiveDownloadError::httpStatus) {
            QCOMPARE(error->status, 404);
            QCOMPARE(error->description, QStringLiteral("模型下载失败（HTTP 404）"));
        }
        QVERIFY(!QFileInfo::exists(destination()));
        QVERIFY(!QFileInfo::exists(destination() + QStringLiteral(".part")));
    }

    void followsLoopbackRedirects() {
        m_http->route("/old", LoopbackHTTPServer::Response::redirect(m_http->url("/new")));
        m_http->route("/new", LoopbackHTTPServer::Response::ok("moved body"));
        QVERIFY(!download("/old", destination()));
        // Qt's HTTP client may send an idempotent GET again on a fresh connection when the
        // machine is busy; what matters is that the redirect was followed and nothing else.
        QStringList requested = m_http->requests();
        // Keeps the first occurrence of each path and the order, so /old, /old, /new becomes /old,
        // /new, while an unexpected third path would still fail the comparison.
        requested.removeDuplicates();
        QCOMPARE(requested, (QStringList{"/old", "/new"}));
    }

    void followsRedirectChains_data() {
        QTest::addColumn<bool>("sendLength");
        QTest::newRow("with length") << true;
        QTest::newRow("without length") << false;
    }
    void followsRedirectChains() {
        QFETCH(bool, sendLength);
        // Three redirects, well below the limit of 8 that refusesBadRedirects tests.
        routeRedirects({"/r1>/r2", "/r2>/r3", "/r3>/f"});
        const QByteArray body(200 * 1024, 'c');
        m_http->route("/f", LoopbackHTTPServer::Response::ok(body, sendLength));
        const auto error = download("/r1", destination());
        QVERIFY2(!error, qPrintable(error->description));
        QFile file(destination());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), body.size());  // the body once, nothing of the redirects
        QCOMPARE(file.readAll(), body);
        QStringList requested = m_http->requests();
        requested.removeDuplicates();
        QCOMPARE(requested, (QStringList{"/r1", "/r2", "/r3", "/f"}));
    }

    // The refused hop is never requested.
    void refusesBadRedirects_data() {
        // The requested column lists the paths the server may see, in order. The address at which
        // the chain is refused is not repeated or added there.
        QTest::addColumn<QStringList>("hops");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("requested");
        // The third redirect leads back to /a, which has already been visited, so it is refused
        // after three requests.
        QTest::newRow("loop") << QStringList{"/a>/b", "/b>/c", "/c>/a"}
                              << QStringLiteral("模型下载失败：重定向循环")
                              << QStringList{"/a", "/b", "/c"};
        // Back to a hop, not to the start: every address followed is remembered.
        QTest::newRow("loop after the first hop")
            << QStringList{"/a>/b", "/b>/c", "/c>/b"} << QStringLiteral("模型下载失败：重定向循环")
            << QStringList{"/a", "/b", "/c"};
        // The shortest loop: the first redirect is already refused, after a single request.
        QTest::newRow("to itself")
            << QStringList{"/a>/a"} << QStringLiteral("模型下载失败：重定向循环")
            << QStringList{"/a"};
        QStringList chain;
        QStringList followed{"/a"};
        // Builds /a>/1, /1>/2 and so on up to /11>/12, twelve redirects in all. Eight may be
        // followed, so the requests are /a and then /1 to /8; the redirect from /8 to /9 is the
        // ninth and is refused. The chain goes on beyond that point so that a limit set too high
        // would show up as extra requests.
        for (int i = 0; i < 12; ++i) {
            chain << QStringLiteral("/%1>/%2")
                         .arg(i ? QString::number(i) : QStringLiteral("a"))
                         .arg(i + 1);
            if (i < 8)
                followed << QStringLiteral("/%1").arg(i + 1);
        }
        QTest::newRow("too many hops")
            << chain << QStringLiteral("模型下载失败：重定向超过 8 次") << followed;
    }
    void refusesBadRedirects() {
        QFETCH(QStringList, hops);
        QFETCH(QString, description);
        QFETCH(QStringList, requested);
        routeRedirects(hops);
        const auto error = download("/a", destination());
        QVERIFY(error);
        QCOMPARE(int(error->code), int(ArchiveDownloadError::redirectFailed));
        // Compares only the start, so the description may go on after the fixed part.
        QVERIFY2(error->description.startsWith(description), qPrintable(error->description));
        QVERIFY(!QFileInfo::exists(destination()));
        QVERIFY(!QFileInfo::exists(destination() + QStringLiteral(".part")));
        // Duplicates are kept here on purpose of the loop rows: a second visit to an address must
        // make the comparison fail.
        QCOMPARE(m_http->requests(), requested);
    }

    // An HTTPS download stays encrypted from its first hop on: a redirect to plain HTTP is
    // refused and never requested, even to a loopback address that a plain download may use.
    void anHTTPSDownloadIsNeverRedirectedToPlainHTTP_data() {
        QTest::addColumn<bool>("toHTTPS");
        QTest::newRow("to plain HTTP") << false;
        QTest::newRow("to HTTPS") << true;
    }
    // Two servers take part: the TLS one, where the download starts, and m_http, which stands for
    // the plain HTTP target. The row decides only where the redirect leads.
    void anHTTPSDownloadIsNeverRedirectedToPlainHTTP() {
        QFETCH(bool, toHTTPS);
        QString why;
        const std::optional<QSslConfiguration> tls =
            LoopbackHTTPServer::selfSignedTLS(m_scratch.path(), why);
        QVERIFY2(tls, qPrintable(why));
        // The client trusts the test's certificate, and nothing else changes.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(tls->localCertificate());
        // Must come before the transfer. The certificate is self-signed, so without this the
        // handshake would fail and neither row would get as far as the redirect.
        QSslConfiguration::setDefaultConfiguration(trusting);
        LoopbackHTTPServer https(tls);
        const QByteArray body(100 * 1024, 's');
        // Both servers offer the same body under /f, so a followed redirect would succeed on
        // either. The refusal in the plain row thus cannot be mistaken for a missing file.
        m_http->route("/f", LoopbackHTTPServer::Response::ok(body));
        https.route("/f", LoopbackHTTPServer::Response::ok(body));
        https.route("/a", LoopbackHTTPServer::Response::redirect(toHTTPS ? https.url("/f")
                                                                         : m_http->url("/f")));
        const QString to = destination();
        // Calls the downloader directly, because download() builds its source address from m_http
        // and this transfer has to start at the TLS server.
        const auto error = runInBackground<std::optional<ArchiveDownloadError>>([&https, &to] {
            ArchiveDownloader::Options options;
            options.source = QUrl(QString::fromLatin1(https.url("/a")));
            options.destination = to;
            return ArchiveDownloader::run(options);
        });
        QStringList requested = https.requests();
        requested.removeDuplicates();
        if (toHTTPS) {
            QVERIFY2(!error, qPrintable(error->description));
            QFile file(to);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
            QCOMPARE(requested, (QStringList{"/a", "/f"}));
        } else {
            QVERIFY(error);
            QCOMPARE(int(error->code), int(ArchiveDownloadError::insecureAddress));
            QVERIFY(!QFileInfo::exists(to));
            QVERIFY(!QFileInfo::exists(to + QStringLiteral(".part")));
            // Only the redirect itself was requested; /f was not tried over TLS instead.
            QCOMPARE(requested, QStringList{"/a"});
        }
        // Holds in both rows: one redirect stays on the TLS server and the other is refused before
        // a connection is made to the plain one.
        QCOMPARE(m_http->requests(), QStringList());
    }

    // A redirect is followed as soon as its head arrives: its body, however long or slow,
    // is never waited for nor kept.
    void aRedirectsBodyIsNotWaitedFor_data() {
        QTest::addColumn<LoopbackHTTPServer::Response>("redirect");
        // 1 GiB, far more than the few bytes of the real target. The 64-bit operand keeps the
        // shift in the type that the size is passed in.
        LoopbackHTTPServer::Response endless =
            LoopbackHTTPServer::Response::streamed(qint64(1) << 30);
        QTest::newRow("endless body") << endless;
        QTest::newRow("body that stalls")
            << LoopbackHTTPServer::Response::stalled(QByteArray(64 * 1024, 'x'), 16);
    }
    void aRedirectsBodyIsNotWaitedFor() {
        QFETCH(LoopbackHTTPServer::Response, redirect);
        // Turns the row's slow or huge response into a redirect by setting status and location.
        // This happens here and not in the row because the address must be that of the server made
        // by init() for this very row.
        redirect.status = 302;
        redirect.location = m_http->url("/f");
        m_http->route("/a", redirect);
        m_http->route("/f", LoopbackHTTPServer::Response::ok("archive"));
        // If the downloader waited for the redirect's body, the stalling row would fail with a
        // stall error after 10 s instead of delivering the target.
        const auto error =
            download("/a", destination(), nullptr, 60s,
                     [](ArchiveDownloader::Options& options) { options.stallTimeout = 10s; });
        QVERIFY2(!error, error ? qPrintable(error->description) : "");
        QFile file(destination());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The exact comparison also shows that no byte of the redirect's own body came before the
        // real content.
        QCOMPARE(file.readAll(), QByteArray("archive"));
    }

    // Size and time are bounded whatever the server sends; small bounds stand in for the
    // defaults (4 GiB, 2 minutes plus the size at 64 KiB/s).
    void boundsEndTheTransfer_data() {
        QTest::addColumn<LoopbackHTTPServer::Response>("response");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        // The number in the text is the cap of both rows that use it: 1 << 20 is 1048576 bytes.
        const QString tooLarge = QStringLiteral("模型下载失败：文件大于上限（1048576 字节）");
        QTest::newRow("endless body")
            << LoopbackHTTPServer::Response::streamed(qint64(1) << 30) << qint64(1 << 20)
            << int(ArchiveDownloadError::tooLarge) << tooLarge;
        // 2 << 20 is 2 MiB, twice the cap, so the announced length alone is enough to refuse the
        // body.
        QTest::newRow("declared length above the cap")
            << LoopbackHTTPServer::Response::ok(QByteArray(2 << 20, 'x')) << qint64(1 << 20)
            << int(ArchiveDownloadError::tooLarge) << tooLarge;
        // The limit is the base time plus the announced size at the minimum rate: 65536 bytes at
        // 1048576 bytes/s take 0.0625 s, and with the 0.2 s set in the test that makes 0.2625 s,
        // shown as 0.262.
        QTest::newRow("too slow for its size")
            << LoopbackHTTPServer::Response::stalled(QByteArray(64 * 1024, 'x'), 1000)
            << qint64(1 << 20) << int(ArchiveDownloadError::timedOut)
            << QStringLiteral("模型下载超时：0.262 秒内未完成");
        // Without a length the limit follows from the cap, not from what has arrived.
        LoopbackHTTPServer::Response unannounced =
            LoopbackHTTPServer::Response::stalled(QByteArray(64 * 1024, 'x'), 1000);
        // With no announced size, the cap takes its place in the sum: 1048576 bytes at 1048576
        // bytes/s take 1 s, plus 0.2 s gives 1.2 s. The 1000 bytes that the stalled response is
        // built with play no part in it.
        unannounced.sendLength = false;
        QTest::newRow("too slow for the cap")
            << unannounced << qint64(1 << 20) << int(ArchiveDownloadError::timedOut)
            << QStringLiteral("模型下载超时：1.2 秒内未完成");
    }
    void boundsEndTheTransfer() {
        QFETCH(LoopbackHTTPServer::Response, response);
        QFETCH(qint64, maxBytes);
        QFETCH(int, code);
        QFETCH(QString, description);
        m_http->route("/f", response);
        // The stall limit stays at 60 s, far above the longest time limit of 1.2 s, so a stalled
        // row can end in time only through the bound under test.
        const auto error = download("/f", destination(), nullptr, 60s,
                                    [maxBytes](ArchiveDownloader::Options& options) {
                                        options.maxBytes = maxBytes;
                                        options.baseTime = 200ms;
                                        options.minimumRate = 1 << 20;
                                    });
        QVERIFY(error);
        QCOMPARE(int(error->code), code);
        QCOMPARE(error->description, description);
        QVERIFY(!QFileInfo::exists(destination()));
        QVERIFY(!QFileInfo::exists(destination() + QStringLiteral(".part")));
    }

    void cancelEndsTheTransfer() {
        m_http->route("/f",
                      LoopbackHTTPServer::Response::stalled(QByteArray(64 * 1024, 'x'), 1000));
        std::atomic<bool> cancel{false};
        // Sets the flag when the server sees the request, so the cancellation meets a transfer
        // that is already under way and not one yet to start. The flag is atomic because the
        // download reads it while this thread writes it.
        connect(m_http.get(), &LoopbackHTTPServer::requested, this, [&cancel] { cancel = true; });
        // With a stall limit of 600 s, the flag is the only thing that ends this transfer soon.
        const auto error =
            download("/f", destination(), nullptr, 600s,
                     [&cancel](ArchiveDownloader::Options& options) { options.cancel = &cancel; });
        QVERIFY(error);
        QCOMPARE(int(error->code), int(ArchiveDownloadError::cancelled));
        QCOMPARE(error->description, QStringLiteral("模型下载已取消"));
        QVERIFY(!QFileInfo::exists(destination() + QStringLiteral(".part")));
    }

    // HTTPS is accepted for any host and plain HTTP only for the local machine, by name or by IPv4
    // or IPv6 loopback address. Other schemes are refused even where the host is loopback, as the
    // ftp row shows.
    void acceptsOnlySafeAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://example.org/a.tar.bz2" << true;
        QTest::newRow("http elsewhere") << "http://example.org/a.tar.bz2" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/a" << true;
        QTest::newRow("http localhost") << "http://localhost/a" << true;
        QTest::newRow("http ::1") << "http://[::1]/a" << true;
        QTest::newRow("ftp") << "ftp://127.0.0.1/a" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void acceptsOnlySafeAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(ArchiveDownloader::isAcceptableAddress(QUrl(url)), accepted);
    }

    // --- the installer ---

    void completeModelNeedsNothing() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        // One byte of content is enough: readiness depends on the files being there, not on their
        // holding a usable model.
        QVERIFY(writeFile(bootstrap.modelDirectory() + QStringLiteral("/tokens.txt"), "t"));
        QVERIFY(writeFile(bootstrap.modelDirectory() + QStringLiteral("/model.int8.onnx"), "m"));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY(paths);
        QCOMPARE(paths->tokens, bootstrap.modelDirectory() + QStringLiteral("/tokens.txt"));
        QVERIFY(bootstrap.isReady());
        clearDownloadProgress();  // delivered after anything the installer posted
        // The counter reaching 1 proves that earlier posts have been delivered too. Checking for
        // an empty record list before this could pass merely because a record was still on its
        // way.
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, kWait);
        QVERIFY(m_records.isEmpty());
        QVERIFY(m_http->requests().isEmpty());
    }

    void keptArchiveIsUnpackedWithoutDownload() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        QVERIFY(writeFile(bootstrap.archivePath(), funasrArchive()));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY2(paths, qPrintable(error.description));
        // Exactly two records: an installation from a kept archive starts at the extracting phase
        // and reports no downloading phase.
        QTRY_COMPARE_WITH_TIMEOUT(m_records.size(), 2, kWait);
        QCOMPARE(m_records[0], (ModelDownloadProgress{"FunASR", Phase::extracting, 0.92,
                                                      "正在解压中文 Paraformer 模型…"}));
        QCOMPARE(m_records[1],
                 (ModelDownloadProgress{"FunASR", Phase::completed, 1.0, "FunASR 模型已就绪"}));
        QVERIFY(m_http->requests().isEmpty());
        QVERIFY(QFileInfo::exists(bootstrap.archivePath()));  // kept for later runs
        // The listing includes hidden entries because staging folders have names that begin with a
        // dot. An exact list catches any other leftover as well.
        QCOMPARE(QDir(bootstrap.baseDirectory())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"downloads", "models"}));  // no staging folder left
    }

    void downloadsWithProgressThenInstalls() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        QByteArray archive = funasrArchive();
        // The path is that of the download base written in init() plus the archive's name. Any
        // other path gets a 404.
        m_http->route("/asr-models/" + kFunASRArchive.toLatin1(),
                      LoopbackHTTPServer::Response::ok(archive));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY2(paths, qPrintable(error.description));
        // ensureReady() can return before its last records are delivered, so the checks below wait
        // for the completed one.
        QTRY_VERIFY_WITH_TIMEOUT(!m_records.isEmpty() && m_records.last().phase == Phase::completed,
                                 kWait);

        const QString downloading =
            QStringLiteral("正在下载中文 Paraformer 模型（约 220MB，仅首次需要）");
        QCOMPARE(m_records.first(),
                 (ModelDownloadProgress{"FunASR", Phase::downloading, 0.0, downloading}));
        QList<double> fractions;
        for (const ModelDownloadProgress& p : std::as_const(m_records)) {
            if (p.phase == Phase::downloading) {
                QCOMPARE(p.message, downloading);
                fractions << p.fraction;
            }
        }
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        // The download takes up only the first part of the overall progress: a finished transfer,
        // 1.0 in the downloader's own terms, shows as 0.88. Unpacking then reports 0.92 and
        // completion 1.0, so the bar never runs backwards between phases.
        QCOMPARE(fractions.last(), 0.88);
        QCOMPARE(m_records[m_records.size() - 2].fraction, 0.92);
        QCOMPARE(m_records.last().fraction, 1.0);
        QStringList requested = m_http->requests();
        requested.removeDuplicates();  // the HTTP client may resend a GET on a busy machine
        QCOMPARE(requested.size(), 1);
    }

    // Each family's download is capped at its archive's known size plus a margin: a larger
    // announced body is refused before any of it is stored, the installation fails as any
    // failed download does, and no partial file stays.
    void archiveDownloadIsCappedPerFamily_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("FunASR") << int(SherpaOnnxBackend::funasr) << kFunASRArchive
                                << qint64(330'000'000);
        QTest::newRow("Qwen") << int(SherpaOnnxBackend::qwen)
                              << QStringLiteral(
                                     "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2")
                              << qint64(975'000'000);
    }
    void archiveDownloadIsCappedPerFamily() {
        QFETCH(int, family);
        QFETCH(QString, archive);
        QFETCH(qint64, cap);
        // One byte more than allowed, for example 330000001 for FunASR, which is the smallest size
        // that must be refused. Only the announced length has to be that large; the test needs no
        // such archive.
        m_http->route("/asr-models/" + archive.toLatin1(),
                      LoopbackHTTPServer::Response::streamedWithLength(cap + 1));
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::Family(family), *m_settings);
        QCOMPARE(bootstrap.archiveByteLimit(), cap);
        const auto result = ensureReady(bootstrap);
        QVERIFY(!result.first);
        // This error keeps the downloader's own domain and code, unlike the HTTP 404 in
        // failedDownloadIsFinalForTheRun, which arrives under the installer's domain with code 10.
        QCOMPARE(result.second.domain, QStringLiteral("ArchiveDownloader"));
        QCOMPARE(result.second.code, int(ArchiveDownloadError::tooLarge));
        QCOMPARE(result.second.description,
                 QStringLiteral("模型下载失败：文件大于上限（%1 字节）").arg(cap));
        // The message is remembered in the bootstrap. While it is set, later calls fail with the
        // same text and do not download again.
        QCOMPARE(bootstrap.failedMessage(), std::optional<QString>(result.second.description));
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, kWait);  // the progress display is cleared
        QVERIFY(!QFileInfo::exists(bootstrap.archivePath()));
        QVERIFY(!QFileInfo::exists(bootstrap.archivePath() + QStringLiteral(".part")));
    }

    void failedDownloadIsFinalForTheRun() {
        // No route is set for the archive, so the server answers 404.
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        const auto first = ensureReady(bootstrap);
        QVERIFY(!first.first);
        QCOMPARE(first.second.code, 10);
        QCOMPARE(first.second.domain, QStringLiteral("SherpaOnnxRuntimeBootstrap"));
        QCOMPARE(first.second.description, QStringLiteral("模型下载失败（HTTP 404）"));
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, kWait);  // the progress display is cleared
        // Counted rather than assumed to be 1, because the HTTP client may repeat a GET. What
        // matters is that the number does not grow during the second call.
        const qsizetype requestsAfterFirst = m_http->requests().size();

        const auto second = ensureReady(bootstrap);
        QVERIFY(!second.first);
        // Code 1 marks a failure repeated from memory, where the first attempt gave code 10. The
        // description stays the same, so the user still sees the original cause.
        QCOMPARE(second.second.code, 1);
        QCOMPARE(second.second.description, QStringLiteral("模型下载失败（HTTP 404）"));
        QCOMPARE(m_http->requests().size(), requestsAfterFirst);  // no second download
        QVERIFY(!QFileInfo::exists(bootstrap.archivePath()));
    }

    void withoutToolsNothingIsCreated_data() {
        // What the environment names as the one-shot tool or as the server; the other
        // variable is unset. Only a regular executable file counts as a tool.
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("kind");
        for (const char* variable :
             {"MURMELOT_FUNASR_SHERPA_BIN", "MURMELOT_FUNASR_SHERPA_WS_SERVER"}) {
            // Five kinds for each of the two variables give ten rows.
            for (const char* kind : {"unset", "/dev/null", "FIFO", "not executable", "folder"}) {
                QTest::addRow("%s %s", variable, kind)
                    << QByteArray(variable) << QString::fromLatin1(kind);
            }
        }
    }
    void withoutToolsNothingIsCreated() {
        QFETCH(QByteArray, variable);
        QFETCH(QString, kind);
        const QString folder = m_scratch.path() + QStringLiteral("/tools");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QString path = folder + QStringLiteral("/tool");
        if (kind == QStringLiteral("/dev/null")) {
            path = kind;
        } else if (kind == QStringLiteral("FIFO")) {
            // The mode asks for execute permission, so a check of permission bits alone would
            // accept the FIFO; its file type is what must rule it out.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0755), 0);
        } else if (kind == QStringLiteral("not executable")) {
            QVERIFY(QFile::copy(QStringLiteral(FAKE_SHERPA_OFFLINE), path));
            // The reverse case: a regular file with the contents of a working tool that lacks only
            // its execute permission.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(path));
        }
        // Removes the fake tool set in initTestCase(), which would otherwise be found in the rows
        // for the server variable and the unset rows. The rows for this variable set it again just
        // below.
        qunsetenv("MURMELOT_FUNASR_SHERPA_BIN");
        if (kind != QStringLiteral("unset"))
            qputenv(variable.constData(), QFile::encodeName(path));
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        // In place before both calls, so that the single line expected below proves that the
        // second call did not print the locations again.
        ConsoleCapture console;
        const auto [paths, error] = ensureReady(bootstrap);
        const auto [pathsAgain, errorAgain] = ensureReady(bootstrap);
        // The environment is restored before the first check, because a failing QVERIFY or
        // QCOMPARE leaves the function at once and later tests need the fake tool.
        qunsetenv("MURMELOT_FUNASR_SHERPA_WS_SERVER");
        qputenv("MURMELOT_FUNASR_SHERPA_BIN", FAKE_SHERPA_OFFLINE);
        QVERIFY(!paths);
        QCOMPARE(error.code, 2);
        QCOMPARE(error.description,
                 QStringLiteral("未找到内置 FunASR 识别引擎。请重新安装 Murmelot 或联系开发者。"));
        // Still code 2 and not the remembered code 1: a missing tool is looked for again on each
        // call, unlike a failed download.
        QCOMPARE(errorAgain.code, 2);
        // Where both tools were looked for, told once: each family key with its value, then
        // the resource folders.
        const QString resources = m_scratch.path() + QStringLiteral("/no-resources/");
        // In the /dev/null row for the one-shot tool, for example, that key reads
        // MURMELOT_FUNASR_SHERPA_BIN=/dev/null while the server's key is marked as not set. In the
        // unset rows both are marked so.
        const auto key = [&](const QByteArray& name) {
            return QString::fromLatin1(name) + (kind != QStringLiteral("unset") && name == variable
                                                    ? QStringLiteral("=") + path
                                                    : QStringLiteral(" (未设置)"));
        };
        QCOMPARE(
            console.lines(),
            QStringList{QStringLiteral("ℹ️ FunASR 查找位置 — sherpa-onnx-offline: ") +
                        key("MURMELOT_FUNASR_SHERPA_BIN") + QStringLiteral(", ") + resources +
                        QStringLiteral("FunASR/sherpa-onnx-offline, ") + resources +
                        QStringLiteral("sherpa-onnx-offline; "
                                       "sherpa-onnx-offline-websocket-server: ") +
                        key("MURMELOT_FUNASR_SHERPA_WS_SERVER") + QStringLiteral(", ") + resources +
                        QStringLiteral("FunASR/sherpa-onnx-offline-websocket-server, ") +
                        resources + QStringLiteral("sherpa-onnx-offline-websocket-server")});
        // The tools are checked before any folder is made or request sent, so a machine without
        // them is left untouched.
        QVERIFY(!QFileInfo::exists(bootstrap.baseDirectory()));
        QVERIFY(m_http->requests().isEmpty());
    }

    void badArchivesAreDeleted_data() {
        QTest::addColumn<QByteArray>("backendName");
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QList<TestArchiveEntry> hostile =
            modelArchiveEntries(kFunASRTop, {"tokens.txt", "model.int8.onnx"});
        // The link comes on top of a complete set of model files. The archive would install
        // without it, so the refusal is due to the link alone.
        hostile.append(archiveLink(TestArchiveEntry::Symlink, kFunASRTop + "/evil", "/etc"));
        QTest::newRow("hostile") << QByteArray("funasr") << buildTarBz2(hostile) << 11
                                 << "模型解压失败：refused entry \"" +
                                        QString::fromLatin1(kFunASRTop) +
                                        "/evil\": links are not accepted";
        // Code 12 means that the archive was unpacked but the model is incomplete; code 11 above
        // means that unpacking itself was refused.
        QTest::newRow("lacks a model file")
            << QByteArray("funasr") << buildTarBz2(modelArchiveEntries(kFunASRTop, {"tokens.txt"}))
            << 12 << "模型解压完成但缺少 tokens.txt 或 model.int8.onnx";
        QTest::newRow("qwen lacks the tokenizer")
            << QByteArray("qwen")
            << buildTarBz2(modelArchiveEntries(
                   "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25",
                   {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx"}))
            << 12
            << "模型解压完成但缺少 conv_frontend.onnx、encoder.int8.onnx、decoder.int8.onnx 或 "
               "tokenizer 目录";
    }
    void badArchivesAreDeleted() {
        QFETCH(QByteArray, backendName);
        QFETCH(QByteArray, archive);
        QFETCH(int, code);
        QFETCH(QString, description);
        // The result is dereferenced unchecked, so a new row must use a backend name that
        // fromRawValue knows.
        SherpaOnnxRuntimeBootstrap bootstrap(
            *SherpaOnnxBackend::fromRawValue(QString::fromLatin1(backendName)), *m_settings);
        // Placing the archive where a finished download would be makes the installer unpack it
        // straight away, so no route is needed.
        QVERIFY(writeFile(bootstrap.archivePath(), archive));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY(!paths);
        QCOMPARE(error.code, code);
        QCOMPARE(error.description, description);
        QVERIFY(!QFileInfo::exists(bootstrap.archivePath()));  // fetched afresh next run
        QVERIFY(!QFileInfo::exists(bootstrap.modelDirectory()));
        QCOMPARE(QDir(bootstrap.baseDirectory())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"downloads", "models"}));
        QTRY_VERIFY_WITH_TIMEOUT(m_completions >= 1, kWait);
    }

    void readyInstallerReinstallsDeletedFiles() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        QVERIFY(writeFile(bootstrap.archivePath(), funasrArchive()));
        QVERIFY(ensureReady(bootstrap).first);
        // The bootstrap has already reported the model as ready. The next call must look at the
        // disk again and not rely on that; it can repair the model from the kept archive, and
        // since no route is set, a download would fail.
        QVERIFY(QFile::remove(bootstrap.modelDirectory() + QStringLiteral("/model.int8.onnx")));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY2(paths, qPrintable(error.description));
        QVERIFY(QFileInfo::exists(paths->neuralModel));
    }

    void staleStagingIsRemoved() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        QVERIFY(writeFile(bootstrap.archivePath(), funasrArchive()));
        const QString base = bootstrap.baseDirectory();
        // Left by an installation killed mid-unpack, and a link that must not be followed.
        QVERIFY(writeFile(base + QStringLiteral("/.staging-5f0c/") +
                              QString::fromLatin1(kFunASRTop) + QStringLiteral("/tokens.txt"),
                          "partial"));
        // Lies outside the installer's folder. The link below makes it reachable from there, so a
        // cleanup that followed links while deleting would destroy this file.
        const QString outside = m_scratch.path() + QStringLiteral("/outside/keep.txt");
        QVERIFY(writeFile(outside, "keep"));
        QVERIFY(QFile::link(QFileInfo(outside).absolutePath(),
                            base + QStringLiteral("/.staging-link")));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY2(paths, qPrintable(error.description));
        // QDir::System is added because entryList otherwise leaves out broken links, and a link
        // that stayed behind must not go unnoticed.
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot),
                 (QStringList{"downloads", "models"}));
        QVERIFY(QFileInfo::exists(outside));
    }

    // Stopping recognition cancels an installation that blocks the tool queue; the
    // cancellation is not a failure, so the next start installs.
    void stopCancelsTheInstallation() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::funasr, *m_settings);
        // Rules out the stall limit as the reason for the end; only the shutdown below can stop
        // this transfer soon.
        bootstrap.setStallTimeout(600s);
        const QByteArray archivePath = "/asr-models/" + kFunASRArchive.toLatin1();
        m_http->route(archivePath, LoopbackHTTPServer::Response::stalled(funasrArchive(), 10));
        auto engine =
            SherpaOnnxWebSocketEngine::createDetached(SherpaOnnxBackend::funasr, bootstrap);
        // Shuts the engine down once the request has reached the server, which is when the
        // installation is waiting for the rest of the archive.
        connect(m_http.get(), &LoopbackHTTPServer::requested, this,
                [&engine] { engine->shutdown(); });
        // Shared with the callback, which may run after prewarm() has returned.
        auto statuses = std::make_shared<QStringList>();  // posted to the main thread
        runInBackground<bool>([&engine, statuses] {
            engine->prewarm([statuses](const QString& text) { *statuses << text; });
            return true;
        });
        // The connection would otherwise call shutdown() again when the archive is requested for
        // the second time further down.
        m_http->disconnect(this);
        // A remembered message would make the final ensureReady() below fail with code 1 without
        // trying to download.
        QVERIFY(!bootstrap.failedMessage());
        QVERIFY(!QFileInfo::exists(bootstrap.archivePath()));
        QVERIFY(!QFileInfo::exists(bootstrap.archivePath() + QStringLiteral(".part")));

        // A request still queued behind the cancelled one installs nothing.
        std::atomic<bool> cancelled{true};
        const auto queued = runInBackground<MurmelotError>([&bootstrap, &cancelled] {
            MurmelotError error;
            // The flag is already true on entry, as it is for a request whose turn comes only
            // after the stop. The call must end as cancelled and send nothing, which the request
            // count below confirms.
            bootstrap.ensureReady(&error, &cancelled);
            return error;
        });
        QCOMPARE(queued.code, int(SherpaOnnxRuntimeBootstrap::cancelled));
        QCOMPARE(queued.description, QStringLiteral("模型安装已取消"));
        QCOMPARE(m_http->requests().size(), 1);

        // Replaces the stalled response under the same path, so the same bootstrap can now finish
        // the installation that was cancelled.
        m_http->route(archivePath, LoopbackHTTPServer::Response::ok(funasrArchive()));
        const auto [paths, error] = ensureReady(bootstrap);
        QVERIFY2(paths, qPrintable(error.description));
        // Delivers callbacks still waiting in the main thread's queue; without this the list could
        // be empty only because nothing had been delivered yet.
        QCoreApplication::processEvents();
        QVERIFY(statuses->isEmpty());  // nothing to tell after a stop
    }

    // The address is worked out again on each call: the same bootstrap first uses the base from
    // the settings and, once that key is removed, the backend's built-in HTTPS address.
    void downloadAddressFollowsTheSetting() {
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::senseVoice, *m_settings);
        QCOMPARE(bootstrap.downloadURL().toString(),
                 QString::fromLatin1(m_http->url("/asr-models/")) +
                     SherpaOnnxBackend(SherpaOnnxBackend::senseVoice).archiveFileName());
        m_settings->remove(SherpaOnnxRuntimeBootstrap::kDownloadBase.key());
        QCOMPARE(bootstrap.downloadURL(),
                 SherpaOnnxBackend(SherpaOnnxBackend::senseVoice).modelDownloadURL());
        QCOMPARE(bootstrap.downloadURL().scheme(), QStringLiteral("https"));
    }
};

// Runs the tests with a QCoreApplication: they need an event loop for progress and signals but no
// display.
QTEST_GUILESS_MAIN(TestSherpaModelInstall)
#include "tst_sherpa_model_install.moc"
