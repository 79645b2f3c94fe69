// The entry points of the gesture backends module (see GestureBackendsModule).
#include <QtGlobal>

#include "gesture/backends/gesture_backends_module.h"
#include "gesture/backends/onnx_hand_pose_detector.h"
#include "gesture/backends/qt_camera_backend.h"

extern "C" {

Q_DECL_EXPORT CameraBackend* murmelotCreateCameraBackend() {
    return new QtCameraBackend;
}

Q_DECL_EXPORT HandPoseDetector* murmelotCreateHandPoseDetector() {
    return new OnnxHandPoseDetector;
}
}
