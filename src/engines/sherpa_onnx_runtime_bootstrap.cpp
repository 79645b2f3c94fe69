/*
 * Makes a family's model available on disk, downloading and unpacking it when it is missing.
 * ensureReady() is the way in: it answers from the remembered state or the files on disk where it
 * can, and otherwise calls installModel(), which goes from archive to staging folder to final
 * folder and posts progress on the way. The ready flag and the failure message are shared between
 * threads and guarded by m_lock. The per-family shared objects need bindSharedSettings() to be
 * called before the first shared().
 */
#include "engines/sherpa_onnx_runtime_bootstrap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <mutex>

#include "engines/archive_downloader.h"
#include "engines/download_progress_hub.h"
#include "engines/sherpa_log_category.h"
#include "engines/sherpa_onnx_websocket_engine.h"
#include "engines/tool_locations.h"
#include "platform/app_paths.h"
#include "platform/archive_extractor.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"

namespace {

MurmelotError bootstrapError(int code, const QString& description) {
    return MurmelotError(QString::fromLatin1(SherpaOnnxRuntimeBootstrap::kDomain), code,
                         description);
}

// The store the shared installers read, and whether they were made (from then on it is
// theirs for the run).
std::mutex s_sharedMutex;
// Both variables are read and written only under s_sharedMutex. The store is held by address, so
// it has to outlive the shared installers.
const SettingsStore* s_sharedSettings = nullptr;
bool s_sharedMade = false;

}  // namespace

// Binding the same store again is harmless, and another store may still replace it until shared()
// is first called. After that the installers hold a reference to the old one, so a different store
// ends the program.
void SherpaOnnxRuntimeBootstrap::bindSharedSettings(const SettingsStore& settings) {
    std::lock_guard lock(s_sharedMutex);
    if (s_sharedMade && s_sharedSettings != &settings)
        qFatal(
            "SherpaOnnxRuntimeBootstrap: the shared installers are bound to another settings "
            "store");
    s_sharedSettings = &settings;
}

// Calling this before a store is bound ends the program. The first call makes the installers of
// all three families, whichever one was asked for.
SherpaOnnxRuntimeBootstrap& SherpaOnnxRuntimeBootstrap::shared(SherpaOnnxBackend backend) {
    const SettingsStore* settings = nullptr;
    {
        std::lock_guard lock(s_sharedMutex);
        if (!s_sharedSettings)
            qFatal("SherpaOnnxRuntimeBootstrap: no settings store bound for the shared installers");
        // Set under the same lock that reads the pointer, so no other store can be bound between
        // this point and the construction of the statics below.
        s_sharedMade = true;
        settings = s_sharedSettings;
    }
    // Made on first use (thread-safe static initialisation) and kept for the whole run.
    static SherpaOnnxRuntimeBootstrap funasr(SherpaOnnxBackend::funasr, *settings);
    static SherpaOnnxRuntimeBootstrap senseVoice(SherpaOnnxBackend::senseVoice, *settings);
    static SherpaOnnxRuntimeBootstrap qwen(SherpaOnnxBackend::qwen, *settings);
    switch (backend.family()) {
        case SherpaOnnxBackend::funasr:
            return funasr;
        case SherpaOnnxBackend::senseVoice:
            return senseVoice;
        case SherpaOnnxBackend::qwen:
            break;
    }
    return qwen;
}

SherpaOnnxRuntimeBootstrap::SherpaOnnxRuntimeBootstrap(SherpaOnnxBackend backend,
                                                       const SettingsStore& settings)
    : m_backend(backend), m_settings(settings) {}

// Downloads, models and the staging folders all lie under this one folder, so the finished model
// can be moved into place by a rename instead of a copy.
QString SherpaOnnxRuntimeBootstrap::baseDirectory() const {
    return AppPaths::dataDir() + QLatin1Char('/') + m_backend.displayName();
}

QString SherpaOnnxRuntimeBootstrap::downloadsDirectory() const {
    return baseDirectory() + QStringLiteral("/downloads");
}

QString SherpaOnnxRuntimeBootstrap::modelsDirectory() const {
    return baseDirectory() + QStringLiteral("/models");
}

QString SherpaOnnxRuntimeBootstrap::modelDirectory() const {
    return modelsDirectory() + QLatin1Char('/') + m_backend.modelDirectoryName();
}

QString SherpaOnnxRuntimeBootstrap::archivePath() const {
    return downloadsDirectory() + QLatin1Char('/') + m_backend.archiveFileName();
}

// The setting names a folder, to which the archive name is added. The slash matters:
// "mirror/models" without it would run straight into the file name. An empty, malformed or
// relative value falls back to the release address instead of failing. The setting is read on each
// call, so a change applies to the next download.
QUrl SherpaOnnxRuntimeBootstrap::downloadURL() const {
    QString folder = kDownloadBase.read(m_settings).trimmed();
    if (!folder.isEmpty()) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        const QUrl url(folder + m_backend.archiveFileName(), QUrl::StrictMode);
        if (url.isValid() && !url.isRelative())
            return url;
    }
    return m_backend.modelDownloadURL();
}

// Reports the remembered flag without looking at the disk; ensureReady() is the one that checks
// the files again.
bool SherpaOnnxRuntimeBootstrap::isReady() const {
    std::unique_lock lock(m_lock);
    return m_ready;
}

std::optional<QString> SherpaOnnxRuntimeBootstrap::failedMessage() const {
    std::unique_lock lock(m_lock);
    return m_failedMessage;
}

// The environment override is used only when it names an executable file; otherwise the search
// goes on to the bundled tool, so a wrong path does not disable recognition. The bundled lookup
// gets the same "FunASR" argument for every family.
std::optional<QString> SherpaOnnxRuntimeBootstrap::locateOfflineExecutable() const {
    if (const auto value = m_backend.environmentValue(QStringLiteral("SHERPA_BIN"));
        value && !value->trimmed().isEmpty() && isExecutableFile(*value)) {
        return *value;
    }
    return bundledToolPath(QStringLiteral("sherpa-onnx-offline"), std::nullopt,
                           {QStringLiteral("FunASR"), std::nullopt});
}

// Has to list the same places, in the same order, as locateOfflineExecutable() searches; the
// arguments of the two bundled lookups must be changed together.
QStringList SherpaOnnxRuntimeBootstrap::offlineExecutableLocationsTried() const {
    return QStringList{
               environmentKeyTried(m_backend.environmentPrefix() + QStringLiteral("_SHERPA_BIN"))} +
           bundledToolCandidates(QStringLiteral("sherpa-onnx-offline"), std::nullopt,
                                 {QStringLiteral("FunASR"), std::nullopt});
}

// m_lock is held only around the flags, never during the installation, so isReady() and
// failedMessage() answer at once while a download runs. It therefore does not keep two
// installations apart. `error` may be null, and is written only on failure.
std::optional<SherpaOnnxBackend::ModelPaths> SherpaOnnxRuntimeBootstrap::ensureReady(
    MurmelotError* error, const std::atomic<bool>* cancel) {
    const auto fail = [error](MurmelotError e) -> std::optional<SherpaOnnxBackend::ModelPaths> {
        if (error)
            *error = std::move(e);
        return std::nullopt;
    };
    {
        std::unique_lock lock(m_lock);
        // The flag alone is not enough: if the files were deleted since, control goes on and the
        // model is installed again.
        if (m_ready) {
            if (auto paths = m_backend.resolveModelPaths(modelDirectory()))
                return paths;
        }
        // A remembered failure answers every later call at once, so a queue of segments does not
        // start the same failing download again for each one.
        if (m_failedMessage)
            return fail(bootstrapError(previousFailure, *m_failedMessage));
    }

    // Either tool is enough to go on. This failure is not stored in m_failedMessage, so the next
    // call searches again and finds a tool added meanwhile. Searching before the installation
    // avoids a large download that nothing could use.
    if (!locateOfflineExecutable() &&
        !SherpaOnnxWebSocketEngine::locateWebSocketServer(m_backend)) {
        // Every recognition of the family fails the same way; where the tools were looked
        // for is told once.
        if (!m_toolLocationsReported.exchange(true)) {
            Console::line(locationsTriedLine(
                m_backend.displayName(),
                {{QStringLiteral("sherpa-onnx-offline"), offlineExecutableLocationsTried()},
                 {QStringLiteral("sherpa-onnx-offline-websocket-server"),
                  SherpaOnnxWebSocketEngine::webSocketServerLocationsTried(m_backend)}}));
        }
        return fail(bootstrapError(
            toolsMissing, QStringLiteral("未找到内置 ") + m_backend.displayName() +
                              QStringLiteral(" 识别引擎。请重新安装 Murmelot 或联系开发者。")));
    }

    // A model left by an earlier run is accepted here, without any download or progress message.
    if (auto paths = m_backend.resolveModelPaths(modelDirectory())) {
        std::unique_lock lock(m_lock);
        m_ready = true;
        return paths;
    }

    if (std::optional<MurmelotError> failure = installModel(cancel)) {
        clearDownloadProgress();
        // A cancelled installation is not remembered, so the next call may try again; any other
        // failure is kept for previousFailure.
        if (!failure->is(kDomain, cancelled)) {
            std::unique_lock lock(m_lock);
            m_failedMessage = failure->description;
        }
        return fail(*failure);
    }
    {
        std::unique_lock lock(m_lock);
        m_ready = true;
    }
    if (auto paths = m_backend.resolveModelPaths(modelDirectory()))
        return paths;
    return fail(bootstrapError(stillIncomplete,
                               m_backend.displayName() + QStringLiteral(" 模型安装后仍不可用")));
}

// The staging names begin with a dot, so the listing needs QDir::Hidden to find them.
void SherpaOnnxRuntimeBootstrap::removeStaleStaging() const {
    // Only one installation runs at a time, so every staging folder found here belongs to
    // an installation that ended without cleaning up (killed, power lost).
    const QFileInfoList stale =
        QDir(baseDirectory())
            .entryInfoList({QStringLiteral(".staging-*")},
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : stale) {
        // The link test comes first because isDir() follows links and would report a link to a
        // folder as a folder.
        if (entry.isSymLink() || !entry.isDir())
            QFile::remove(entry.filePath());  // a link itself, never what it points to
        else
            QDir(entry.filePath()).removeRecursively();
    }
}

// Returns nullopt on success. The failure message is remembered by ensureReady(), not here, and a
// null `cancel` means the installation cannot be cancelled.
std::optional<MurmelotError> SherpaOnnxRuntimeBootstrap::installModel(
    const std::atomic<bool>* cancel) {
    const QLoggingCategory& log = sherpaLogCategory(m_backend);
    const QString name = m_backend.displayName();
    const auto cancelledError = [] {
        return bootstrapError(cancelled, QStringLiteral("模型安装已取消"));
    };
    if (cancel && cancel->load())
        return cancelledError();
    if (!QDir().mkpath(downloadsDirectory()) || !QDir().mkpath(modelsDirectory())) {
        return MurmelotError{QStringLiteral("QDir"), 1,
                             QStringLiteral("无法创建模型文件夹 %1").arg(baseDirectory())};
    }
    // Must run before this installation makes its own staging folder, whose name matches the same
    // pattern and would be deleted too.
    removeStaleStaging();

    const QString archive = archivePath();
    // An archive already at this path is used without asking the network, which lets an
    // installation cancelled during unpacking go on without a second download.
    if (!QFileInfo::exists(archive)) {
        qCInfo(log, "Downloading %s model archive", qUtf8Printable(name));
        postDownloadProgress(ModelDownloadProgress{name, ModelDownloadProgress::Phase::downloading,
                                                   0.0, downloadingMessage()});
        ArchiveDownloader::Options options;
        options.source = downloadURL();
        options.destination = archive;
        options.progress = [this](double fraction) { reportDownloadProgress(fraction); };
        options.stallTimeout = m_stallTimeout.load();
        options.cancel = cancel;
        options.maxBytes = archiveByteLimit();
        if (std::optional<ArchiveDownloadError> failure = ArchiveDownloader::run(options)) {
            if (failure->code == ArchiveDownloadError::cancelled)
                return cancelledError();
            // Two of the downloader's codes are translated into this class's own and reported
            // under kDomain. The others keep their number under the "ArchiveDownloader" domain, so
            // equal numbers from the two enums cannot be confused.
            const int code = failure->code == ArchiveDownloadError::httpStatus ? httpStatus
                             : failure->code == ArchiveDownloadError::missingDestination
                                 ? missingDestination
                                 : int(failure->code);
            return MurmelotError{code == httpStatus || code == missingDestination
                                     ? QString::fromLatin1(kDomain)
                                     : QStringLiteral("ArchiveDownloader"),
                                 code, failure->description};
        }
    }

    // 0.92 lies above the 0.88 at which the download part ends, so the displayed progress does not
    // step back when unpacking starts.
    postDownloadProgress(ModelDownloadProgress{
        name, ModelDownloadProgress::Phase::extracting, 0.92,
        QStringLiteral("正在解压") + familyDescription() + QStringLiteral("…")});
    qCInfo(log, "Extracting %s model archive", qUtf8Printable(name));

    // Unpacked beside "models" and moved in only once complete, so a failed unpacking
    // never leaves a half model where the next run would look for one.
    const QString staging = baseDirectory() + QStringLiteral("/.staging-") + newUuidString();
    const auto removeStaging = [&staging] { QDir(staging).removeRecursively(); };
    if (!QDir().mkpath(staging)) {
        return bootstrapError(unpackFailed, QStringLiteral("模型解压失败：") +
                                                QStringLiteral("cannot make %1").arg(staging));
    }
    if (std::optional<ArchiveExtractionError> failure = ArchiveExtractor::extract(
            archive, staging, m_backend.modelDirectoryName(), {}, cancel)) {
        removeStaging();
        if (failure->code == ArchiveExtractionError::cancelled)
            return cancelledError();  // the archive is complete: kept for the next attempt
        QFile::remove(archive);       // a damaged or hostile archive is fetched again next run
        clearDownloadProgress();
        return bootstrapError(unpackFailed,
                              QStringLiteral("模型解压失败：") + failure->description);
    }
    const QString unpacked = staging + QLatin1Char('/') + m_backend.modelDirectoryName();
    // Checked while still in staging, before the target folder is touched. The archive is deleted
    // as well, since unpacking it again would give the same incomplete model.
    if (!m_backend.resolveModelPaths(unpacked)) {
        removeStaging();
        QFile::remove(archive);
        clearDownloadProgress();
        const QString missing =
            m_backend.family() == SherpaOnnxBackend::qwen
                ? QStringLiteral(
                      "缺少 conv_frontend.onnx、encoder.int8.onnx、decoder.int8.onnx 或 tokenizer "
                      "目录")
                : QStringLiteral("缺少 tokens.txt 或 model.int8.onnx");
        return bootstrapError(filesMissing, QStringLiteral("模型解压完成但") + missing);
    }
    const QString target = modelDirectory();
    // The target has to be free for the rename. A link is removed as a link, so that the folder it
    // points to keeps its contents.
    if (QFileInfo(target).isSymLink())
        QFile::remove(target);
    else if (QFileInfo::exists(target))
        QDir(target).removeRecursively();  // incomplete: ensureReady found files missing
    // The archive is kept when the move fails, because it has just proved complete; a later run
    // can unpack it again.
    if (!QDir().rename(unpacked, target)) {
        removeStaging();
        clearDownloadProgress();
        return bootstrapError(unpackFailed,
                              QStringLiteral("模型解压失败：") +
                                  QStringLiteral("cannot move the model to %1").arg(target));
    }
    removeStaging();

    postDownloadProgress(ModelDownloadProgress{name, ModelDownloadProgress::Phase::completed, 1.0,
                                               name + QStringLiteral(" 模型已就绪")});
    qCInfo(log, "%s model ready at %s", qUtf8Printable(name), qUtf8Printable(target));
    return std::nullopt;
}

void SherpaOnnxRuntimeBootstrap::reportDownloadProgress(double x) const {
    double fraction = x * 0.88;
    if (std::isnan(fraction))
        fraction = 0;
    fraction = std::min(std::max(fraction, 0.0), 0.88);
    postDownloadProgress(ModelDownloadProgress{m_backend.displayName(),
                                               ModelDownloadProgress::Phase::downloading, fraction,
                                               downloadingMessage()});
}

QString SherpaOnnxRuntimeBootstrap::downloadingMessage() const {
    return QStringLiteral("正在下载") + familyDescription() + QStringLiteral("（") + sizeText() +
           QStringLiteral("，仅首次需要）");
}

QString SherpaOnnxRuntimeBootstrap::familyDescription() const {
    switch (m_backend.family()) {
        case SherpaOnnxBackend::funasr:
            return QStringLiteral("中文 Paraformer 模型");
        case SherpaOnnxBackend::senseVoice:
            return QStringLiteral("SenseVoice 多语种模型（中英日韩粤语）");
        case SherpaOnnxBackend::qwen:
            break;
    }
    return QStringLiteral("Qwen3-ASR 0.6B 多语种模型");
}

qint64 SherpaOnnxRuntimeBootstrap::archiveByteLimit() const {
    // The archives' sizes as the progress texts give them (about 220, 230 and 650 MB),
    // plus half again: room for a rebuilt archive, none for an endless body.
    qint64 megabytes = 650;
    switch (m_backend.family()) {
        case SherpaOnnxBackend::funasr:
            megabytes = 220;
            break;
        case SherpaOnnxBackend::senseVoice:
            megabytes = 230;
            break;
        case SherpaOnnxBackend::qwen:
            break;
    }
    // Multiplied before dividing, so the integer arithmetic loses nothing: 220 gives 330,000,000
    // bytes and 650 gives 975,000,000.
    return megabytes * 1'000'000 * 3 / 2;
}

// Text for the progress message only; a new archive size has to be entered here and in
// archiveByteLimit().
QString SherpaOnnxRuntimeBootstrap::sizeText() const {
    switch (m_backend.family()) {
        case SherpaOnnxBackend::funasr:
            return QStringLiteral("约 220MB");
        case SherpaOnnxBackend::senseVoice:
            return QStringLiteral("约 230MB");
        case SherpaOnnxBackend::qwen:
            break;
    }
    return QStringLiteral("约 650MB");
}
