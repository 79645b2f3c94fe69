#pragma once

#include <QString>
#include <memory>

#include "platform/camera_backend.h"
#include "platform/hand_pose_detector.h"

// The real gesture backends (the desktop's cameras through the media framework, the hand
// models through their network engines) live in a module of their own that the program
// loads at the first use of gesture input: those libraries cost a start that never uses
// them about as much as everything else the first paint needs.
//
// The module resolves the program's own classes (the backend interfaces, the console, the
// paths) against the program, which exports them; it holds none of their state. Where it is
// looked for and how it is loaded: ProgramModule.
//
// Thread rules: the main thread only.
class GestureBackendsModule {
public:
    // The program's camera backend; nullptr when the module cannot be loaded (said once on
    // the console).
    static std::unique_ptr<CameraBackend> createCameraBackend();
    // The program's hand-pose detector; nullptr likewise.
    static std::unique_ptr<HandPoseDetector> createHandPoseDetector();

    // Where the module is looked for.
    static QString path();
};

// The module's entry points (C names, so the loader finds them without a mangled name).
extern "C" {
using MurmelotCreateCameraBackend = CameraBackend* (*)();
using MurmelotCreateHandPoseDetector = HandPoseDetector* (*)();
}
