#include "gesture/backends/gesture_backends_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

#include "platform/console.h"

namespace {

// The loaded module; null until the first use, and when it could not be loaded.
QLibrary* loadedModule() {
    static QLibrary* module = []() -> QLibrary* {
        auto* library = new QLibrary(GestureBackendsModule::path());
        // Every symbol is bound at load, so a module that does not fit the program is
        // refused here rather than failing later inside a capture.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (library->load())
            return library;
        Console::line(QStringLiteral("⚠️ 手势组件无法加载：") +
                      library->errorString());
        delete library;
        return nullptr;
    }();
    return module;
}

template <typename Function>
Function entryPoint(const char* name) {
    QLibrary* module = loadedModule();
    if (!module)
        return nullptr;
    auto function = reinterpret_cast<Function>(module->resolve(name));
    if (!function)
        Console::line(QStringLiteral("⚠️ 手势组件缺少入口：") +
                      QString::fromLatin1(name));
    return function;
}

}  // namespace

std::unique_ptr<CameraBackend> GestureBackendsModule::createCameraBackend() {
    const auto create = entryPoint<MurmelotCreateCameraBackend>("murmelotCreateCameraBackend");
    return std::unique_ptr<CameraBackend>(create ? create() : nullptr);
}

std::unique_ptr<HandPoseDetector> GestureBackendsModule::createHandPoseDetector() {
    const auto create =
        entryPoint<MurmelotCreateHandPoseDetector>("murmelotCreateHandPoseDetector");
    return std::unique_ptr<HandPoseDetector>(create ? create() : nullptr);
}

QString GestureBackendsModule::path() {
    const QString installed =
        QDir(QCoreApplication::applicationDirPath())
            .absoluteFilePath(QStringLiteral("../lib/murmelot/" MURMELOT_GESTURE_MODULE_NAME));
    if (QFile::exists(installed))
        return QDir::cleanPath(installed);
    return QStringLiteral(MURMELOT_BUILD_GESTURE_MODULE);
}
