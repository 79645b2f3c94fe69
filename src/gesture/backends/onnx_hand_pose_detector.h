#pragma once

#include <QString>
#include <memory>

#include "platform/hand_pose_detector.h"

// Hand pose from a hand-landmark model in ONNX form, run by OpenCV's DNN module.
//
// The model folder holds "hand_landmark.onnx": input 1×3×S×S RGB in 0…1 (S = 224 unless
// "hand-pose.json" says otherwise), outputs the 21 landmarks as 63 values (x, y, z in input
// pixels, y downwards; the wrist, then each finger from its base to its tip) and a presence
// score. The model sees the centred square of the frame, scaled to S × S. A presence below
// the threshold (0.5 unless the JSON says otherwise) is no hand; above it, every joint's
// confidence is the presence.
//
// "hand-pose.json" (optional): {"inputSize": S, "landmarksOutput": name, "presenceOutput":
// name, "presenceThreshold": t}; without output names the first output of 63 values gives
// the landmarks and the first of one value the presence.
//
// Thread rules: load() on the main thread, detect() on one worker afterwards. OpenCV gets at
// most two threads, so detection never takes the machine from the audio work.
class OnnxHandPoseDetector : public HandPoseDetector {
public:
    // The operator's own model, ~/.local/share/Murmelot/models/hand-pose, when that folder
    // holds one; else the built-in model in the resources ("models/hand-pose"), when the
    // build made one; else the operator's folder, which the "not found" line names.
    static QString defaultFolder();
    static QString operatorFolder();
    static QString builtInFolder();

    explicit OnnxHandPoseDetector(QString folder = defaultFolder());
    ~OnnxHandPoseDetector() override;

    bool load() override;
    HandPoseResult detect(const BgraImage& image) override;

    static constexpr qint64 kMaxModelBytes = 256ll * 1024 * 1024;
    static constexpr qint64 kMaxConfigBytes = 64 * 1024;

private:
    struct Model;
    bool loadModel();

    QString m_folder;
    bool m_loadTried = false;
    std::unique_ptr<Model> m_model;
};
