#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "gesture/backends/hand_region.h"
#include "platform/hand_pose_detector.h"

class QJsonObject;
namespace cv {
class Mat;
}

// Hand pose from hand models in ONNX form, run by OpenCV's DNN module, or by XNNPACK where the
// JSON names a graph file of our model converter beside the model ("xnnpack" at the top for
// the landmark model, in "palm" for the palm detector; the built-in models have them). A graph
// file that cannot be used is reported on the console and that network runs on OpenCV.
//
// The model folder holds "hand_landmark.onnx": input 1×3×S×S RGB in 0…1 (S = 224 unless
// "hand-pose.json" says otherwise), outputs the 21 landmarks as 63 values (x, y, z in input
// pixels, y downwards; the wrist, then each finger from its base to its tip) and a presence
// score. A presence below the threshold (0.5 unless the JSON says otherwise) is no hand;
// above it, every joint's confidence is the presence.
//
// With a palm detector (the JSON's "palm" entry names it), the hand is found anywhere in the
// picture, at any size and turn: while no hand is followed, the palm detector looks at the
// whole picture (on every kPalmSearchInterval-th frame only, so a picture without a hand
// costs little); the landmark model then looks at a square around the palm, turned so that
// the hand stands upright in it, and the joints are mapped back into the picture. While the
// hand stays, the next frame's square comes from this frame's joints (or stays where the
// search found the hand, when the turned square loses it) and the palm detector rests; when
// the landmark model loses the hand, the search starts again on the next frame.
// Without a palm detector the landmark model sees the centred square of every frame.
//
// "hand-pose.json" (optional): {"inputSize": S, "landmarksOutput": name, "presenceOutput":
// name, "presenceThreshold": t, "palm": {"model": file, "inputSize": P, "boxesOutput":
// name, "scoresOutput": name, "boxValues": n, "anchorGrids": [[rows, columns, anchors per
// cell], …], "xnnpack": file}, "xnnpack": file}; without output names the first output of 63 values
// gives the landmarks and the first of one value the presence.
//
// Thread rules: load() on the main thread, detect() on one worker afterwards (it keeps the
// followed hand between frames). OpenCV gets at most two threads, so detection never takes
// the machine from the audio work.
class OnnxHandPoseDetector : public HandPoseDetector {
public:
    // The operator's own model, ~/.local/share/Murmelot/models/hand-pose, when that folder
    // holds one; else the built-in model in the resources ("models/hand-pose"), when the
    // build made one; else the operator's folder, which the "not found" line names.
    static QString defaultFolder();
    static QString operatorFolder();
    static QString builtInFolder();

    // Which engines may run the networks: XNNPACK where a graph file is named and loads,
    // or OpenCV only (to compare the two).
    enum class Engines { fastest, openCvOnly };

    explicit OnnxHandPoseDetector(QString folder = defaultFolder(),
                                  Engines engines = Engines::fastest);
    ~OnnxHandPoseDetector() override;

    bool load() override;
    HandPoseResult detect(const BgraImage& image) override;

    // Whether XNNPACK runs the landmark model, and the palm detector (after load()).
    bool landmarksOnXnnpack() const;
    bool palmOnXnnpack() const;

    static constexpr qint64 kMaxModelBytes = 256ll * 1024 * 1024;
    static constexpr qint64 kMaxConfigBytes = 64 * 1024;
    // While no hand is followed, the palm detector runs on one frame of this many.
    static constexpr int kPalmSearchInterval = 3;
    // The palm detector's score above which a palm is taken.
    static constexpr float kPalmThreshold = 0.5f;

private:
    struct Model;
    struct Palm;
    bool loadModel();
    bool loadPalm(const QJsonObject& config, Model& model);
    // What the landmark model read in one square: its presence score and the joints in
    // picture pixels, in the model's order.
    struct Joints {
        float presence = 0;
        std::array<QPointF, kHandJointCount> points{};
        bool allFinite = true;
    };
    std::optional<Joints> readJoints(const cv::Mat& bgra, const HandRegion& region);
    std::optional<HandRegion> findPalm(const cv::Mat& bgra);
    // The squares the search tries the landmark model on, one per search, in turn.
    static std::vector<HandRegion> scanSquares(int width, int height);

    QString m_folder;
    Engines m_engines;
    bool m_loadTried = false;
    std::unique_ptr<Model> m_model;
    // The square the hand is followed in on the next frame; none while searching.
    std::optional<HandRegion> m_followed;
    // Whether m_followed is a square held as it is rather than one made from the joints.
    bool m_followedHeld = false;
    int m_framesUntilSearch = 0;
    int m_searchStep = 0;
};
