/*
 * Picks the path of the whisper program and of its model by walking an ordered list of places and
 * stopping at the first hit, and can list those same places for a diagnostic line. Looking up and
 * listing are separate walks, so a change to the order, a subfolder or a file name in a resolve
 * function has to be repeated in its listing counterpart. They share the model name table, the
 * developer folders and bundledToolCandidates(), which only composes shipped paths;
 * bundledToolPath() adds the disk test.
 */
#include "engines/tool_locations.h"

#include <QDir>
#include <QFileInfo>

#include "engines/engine_tuning.h"
#include "platform/app_paths.h"

namespace {

// Accepts a folder as readily as a file, so a hit does not mean the path can be run;
// isExecutableFile() is the stricter test.
bool exists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Best choice first. The names carry no extension because bundledToolPath() takes it as a separate
// argument.
const QStringList kWhisperModelNames = {QStringLiteral("ggml-medium"), QStringLiteral("ggml-small"),
                                        QStringLiteral("ggml-base")};

}  // namespace

QString developerWhisperCLIPath() {
    return QDir::homePath() + QStringLiteral("/whisper.cpp/build/bin/whisper-cli");
}

QString developerWhisperModelsFolder() {
    return QDir::homePath() + QStringLiteral("/whisper.cpp/models");
}

QString resolveWhisperCLIPath() {
    if (const auto path = whisperCLIPathOverride())
        return *path;
    if (const auto bundled = bundledToolPath(QStringLiteral("whisper-cli"), std::nullopt,
                                             {QStringLiteral("Whisper"), std::nullopt})) {
        return *bundled;
    }
    return developerWhisperCLIPath();
}

QString resolveWhisperModelPath() {
    if (const auto path = whisperModelPathOverride())
        return *path;
    // Both shipped folders are tried for one name before the next name: Whisper/ggml-medium.bin,
    // ggml-medium.bin, Whisper/ggml-small.bin and so on. The developer folder comes after this
    // loop, so a shipped base model wins over a medium one there.
    for (const QString& name : kWhisperModelNames) {
        if (const auto bundled = bundledToolPath(name, QStringLiteral("bin"),
                                                 {QStringLiteral("Whisper"), std::nullopt})) {
            return *bundled;
        }
    }
    const QString folder = developerWhisperModelsFolder();
    for (const QString& name : kWhisperModelNames) {
        const QString candidate = folder + QLatin1Char('/') + name + QStringLiteral(".bin");
        if (exists(candidate))
            return candidate;
    }
    // With no model on disk the preferred name is still returned, which gives the caller a
    // concrete path to report as missing.
    return folder + QStringLiteral("/ggml-medium.bin");
}

QString realHomeDirectory() {
    if (const auto value = tuningEnvironmentValue(QStringLiteral("MURMELOT_REAL_HOME"));
        value && !value->isEmpty()) {
        return QString::fromLocal8Bit(*value);
    }
    return QDir::homePath();
}

bool isExecutableFile(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

std::optional<QString> firstExistingPath(const QStringList& paths) {
    for (const QString& path : paths) {
        if (exists(path))
            return path;
    }
    return std::nullopt;
}

QStringList bundledToolCandidates(const QString& name, const std::optional<QString>& extension,
                                  const std::vector<std::optional<QString>>& subdirectories) {
    const QString root = AppPaths::resourceRoot();
    // Without this exit an empty root would turn into paths at the top of the file system, such as
    // /Whisper/whisper-cli.
    if (root.isEmpty())
        return {};
    const QString fileName = extension ? name + QLatin1Char('.') + *extension : name;
    QStringList paths;
    for (const std::optional<QString>& subdirectory : subdirectories) {
        QString path = root + QLatin1Char('/');
        if (subdirectory)
            path += *subdirectory + QLatin1Char('/');
        paths.append(path + fileName);
    }
    return paths;
}

std::optional<QString> bundledToolPath(const QString& name, const std::optional<QString>& extension,
                                       const std::vector<std::optional<QString>>& subdirectories) {
    if (const auto path = firstExistingPath(bundledToolCandidates(name, extension, subdirectories)))
        return path;
    return std::nullopt;
}

QString environmentKeyTried(const QString& key) {
    const auto value = tuningEnvironmentValue(key);
    if (!value || value->isEmpty())
        return key + QStringLiteral(" (未设置)");
    return key + QLatin1Char('=') + QString::fromLocal8Bit(*value);
}

QStringList whisperCLILocationsTried() {
    QStringList tried{environmentKeyTried(QStringLiteral("MURMELOT_WHISPER_CLI_PATH"))};
    if (whisperCLIPathOverride())
        return tried;
    tried += bundledToolCandidates(QStringLiteral("whisper-cli"), std::nullopt,
                                   {QStringLiteral("Whisper"), std::nullopt});
    tried += developerWhisperCLIPath();
    return tried;
}

QStringList whisperModelLocationsTried() {
    QStringList tried{environmentKeyTried(QStringLiteral("MURMELOT_WHISPER_MODEL_PATH"))};
    if (whisperModelPathOverride())
        return tried;
    // Follows the nesting of resolveWhisperModelPath(). With a resource root and no override the
    // list has ten entries: the key, three names in two shipped folders, then three developer
    // files; without a root it has four.
    for (const QString& name : kWhisperModelNames) {
        tried += bundledToolCandidates(name, QStringLiteral("bin"),
                                       {QStringLiteral("Whisper"), std::nullopt});
    }
    const QString folder = developerWhisperModelsFolder();
    for (const QString& name : kWhisperModelNames)
        tried += folder + QLatin1Char('/') + name + QStringLiteral(".bin");
    return tried;
}

QString locationsTriedLine(const QString& engine,
                           const QList<std::pair<QString, QStringList>>& lookups) {
    QStringList parts;
    for (const auto& [what, places] : lookups)
        parts.append(what + QStringLiteral(": ") + places.join(QStringLiteral(", ")));
    return QStringLiteral("ℹ️ ") + engine + QStringLiteral(" 查找位置 — ") +
           parts.join(QStringLiteral("; "));
}
