#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "engines/sherpa_onnx_backend.h"
#include "engines/sherpa_onnx_engine_error.h"
#include "platform/setting_key.h"

// Makes sure the model files of one sherpa-onnx family are on disk before any recognition
// of that family runs, and finds the one-shot tool `sherpa-onnx-offline`.
//
// Layout under AppPaths::dataDir(): "<DisplayName>/downloads/<archive>" (kept after
// unpacking; its presence skips the download) and "<DisplayName>/models/<model folder>".
// A missing model is downloaded (HTTPS from the folder address in the setting
// kDownloadBase, the project's release area when blank), unpacked into a staging
// folder beside "models", checked, and only then renamed into place. An archive that
// cannot be unpacked or lacks a required file is deleted, so the next run downloads a
// fresh one instead of failing on it forever. Progress goes to the download progress hub:
// downloading 0...0.88, extracting 0.92, completed 1.0.
//
// A failed installation is final for the run: every later ensureReady() fails at once
// with code 1 and the same description. A cancelled one is not a failure: it leaves no
// download, staging folder or model behind, and the next ensureReady() starts afresh.
// Staging folders left by an installation that was killed are removed before the next
// installation unpacks.
//
// Thread rules: ensureReady() blocks for a whole installation; it is called only on the
// tool queue (offlineCLIQueue()), so at most one installation runs at a time. Every other
// operation may be called from any thread.
class SherpaOnnxRuntimeBootstrap {
public:
    static constexpr const char* kDomain = "SherpaOnnxRuntimeBootstrap";
    enum Code {
        previousFailure = 1,
        toolsMissing = 2,
        stillIncomplete = 3,
        cancelled = 4,
        httpStatus = 10,
        unpackFailed = 11,
        filesMissing = 12,
        missingDestination = 20,
    };
    // The folder address the archives are downloaded from; blank means the family's
    // release address.
    static inline const SettingKey<QString> kDownloadBase{"Murmelot.sherpaOnnx.modelDownloadBase"};

    // Binds the families' shared installers to the settings store they read (which must
    // outlive them, that is the run). Whoever builds the application's services calls it
    // before the first recognition starts. Until the installers are made (at the first
    // shared()) a later binding replaces an earlier one, as for services built again on
    // another store; once they are made, binding another store stops the process (they would
    // keep reading the first). Any thread.
    static void bindSharedSettings(const SettingsStore& settings);
    // The family's one installer for the whole run. Stops the process when no settings
    // store was bound: a wiring fault of whoever builds the services.
    static SherpaOnnxRuntimeBootstrap& shared(SherpaOnnxBackend backend);

    // A separate installer with its own state, reading `settings` (which must outlive it).
    // The shared ones are the only ones the application uses; tests make their own to
    // start from a clean state.
    SherpaOnnxRuntimeBootstrap(SherpaOnnxBackend backend, const SettingsStore& settings);
    SherpaOnnxRuntimeBootstrap(const SherpaOnnxRuntimeBootstrap&) = delete;
    SherpaOnnxRuntimeBootstrap& operator=(const SherpaOnnxRuntimeBootstrap&) = delete;

    SherpaOnnxBackend backend() const { return m_backend; }

    // The model files, installing the model first when they are incomplete. On failure
    // returns nullopt and fills `error` (domain kDomain or the lower layer's). Setting
    // `cancel` (from any thread) ends a running installation within a fraction of a
    // second with code 4; when it is already set, nothing is installed.
    std::optional<SherpaOnnxBackend::ModelPaths> ensureReady(
        MurmelotError* error = nullptr, const std::atomic<bool>* cancel = nullptr);

    // The one-shot tool: the family's "SHERPA_BIN" value when not blank and a regular
    // executable file is there (returned untrimmed), else the shipped tool in the resources
    // ("FunASR", then the root).
    std::optional<QString> locateOfflineExecutable() const;
    // The family key and the paths locateOfflineExecutable() tries (environmentKeyTried()).
    QStringList offlineExecutableLocationsTried() const;

    QString baseDirectory() const;
    QString downloadsDirectory() const;
    QString modelsDirectory() const;
    QString modelDirectory() const;
    QString archivePath() const;
    // The archive's address: the kDownloadBase folder address when it is a valid
    // absolute URL, else the family's release address.
    QUrl downloadURL() const;

    // The most bytes the family's archive download may bring: its known size plus a
    // margin. Its time limit follows from it when the server declares no length.
    qint64 archiveByteLimit() const;

    // A transfer that receives nothing for this long fails (default 60 s).
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

    bool isReady() const;
    std::optional<QString> failedMessage() const;

private:
    std::optional<MurmelotError> installModel(const std::atomic<bool>* cancel);
    void removeStaleStaging() const;
    void reportDownloadProgress(double fraction) const;
    QString downloadingMessage() const;
    QString familyDescription() const;
    QString sizeText() const;

    const SherpaOnnxBackend m_backend;
    const SettingsStore& m_settings;
    std::atomic<std::chrono::milliseconds> m_stallTimeout{std::chrono::milliseconds(60000)};
    std::atomic<bool> m_toolLocationsReported{false};
    mutable std::mutex m_lock;  // guards the two fields below; never held while installing
    bool m_ready = false;
    std::optional<QString> m_failedMessage;
};
