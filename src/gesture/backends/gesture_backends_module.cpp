/*
 * Looks up the module's two creating functions by name through one shared ProgramModule and hands
 * each new backend to the caller as a unique_ptr.
 */
#include "gesture/backends/gesture_backends_module.h"

#include "platform/program_module.h"

namespace {

ProgramModule& gestureModule() {
    // Built on the first call only, so path() is evaluated once here and both create functions
    // share the object.
    static ProgramModule module(GestureBackendsModule::path(),
                                QStringLiteral("⚠️ 手势组件无法加载："),
                                QStringLiteral("⚠️ 手势组件缺少入口："));
    return module;
}

template <typename Function>
Function entryPoint(const char* name) {
    // The cast checks nothing: Function must match the signature exported under `name`.
    return reinterpret_cast<Function>(gestureModule().entryPoint(name));
}

}  // namespace

std::unique_ptr<CameraBackend> GestureBackendsModule::createCameraBackend() {
    const auto create = entryPoint<MurmelotCreateCameraBackend>("murmelotCreateCameraBackend");
    // A null entry point is not called and gives an empty pointer.
    return std::unique_ptr<CameraBackend>(create ? create() : nullptr);
}

std::unique_ptr<HandPoseDetector> GestureBackendsModule::createHandPoseDetector() {
    const auto create =
        entryPoint<MurmelotCreateHandPoseDetector>("murmelotCreateHandPoseDetector");
    return std::unique_ptr<HandPoseDetector>(create ? create() : nullptr);
}

QString GestureBackendsModule::path() {
    return ProgramModule::locate(QStringLiteral(MURMELOT_GESTURE_MODULE_NAME),
                                 QStringLiteral(MURMELOT_BUILD_GESTURE_MODULE));
}
