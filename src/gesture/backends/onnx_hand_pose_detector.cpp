#include "gesture/backends/onnx_hand_pose_detector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/app_paths.h"
#include "platform/camera_backend.h"
#include "platform/console.h"

namespace {

constexpr int kLandmarkValues = 63;

// Our joint order from the model's: the model lists each finger from its base to its tip,
// we list it from its tip to its base.
int modelIndex(int joint) {
    if (joint == 0)
        return 0;
    const int finger = (joint - 1) / 4;
    const int fromTip = (joint - 1) % 4;
    return 1 + finger * 4 + (3 - fromTip);
}

}  // namespace

struct OnnxHandPoseDetector::Model {
    cv::dnn::Net net;
    int inputSize = 224;
    float presenceThreshold = 0.5f;
    std::string landmarksOutput;
    std::string presenceOutput;
    std::vector<std::string> outputNames;
};

QString OnnxHandPoseDetector::operatorFolder() {
    return AppPaths::dataDir() + QStringLiteral("/models/hand-pose");
}

QString OnnxHandPoseDetector::builtInFolder() {
    return AppPaths::resourceRoot() + QStringLiteral("/models/hand-pose");
}

QString OnnxHandPoseDetector::defaultFolder() {
    const QString model = QStringLiteral("/hand_landmark.onnx");
    const QString own = operatorFolder();
    if (QFileInfo(own + model).exists())
        return own;
    const QString builtIn = builtInFolder();
    if (QFileInfo(builtIn + model).isFile())
        return builtIn;
    return own;
}

OnnxHandPoseDetector::OnnxHandPoseDetector(QString folder) : m_folder(std::move(folder)) {}

OnnxHandPoseDetector::~OnnxHandPoseDetector() = default;

bool OnnxHandPoseDetector::load() {
    if (!m_loadTried) {
        m_loadTried = true;
        if (!loadModel()) {
            m_model.reset();
            Console::line(QStringLiteral("❌ 未找到手势模型：请将 hand_landmark.onnx 放入 %1")
                              .arg(QDir::toNativeSeparators(m_folder)));
        }
    }
    return m_model != nullptr;
}

bool OnnxHandPoseDetector::loadModel() {
    const QString modelPath = m_folder + QStringLiteral("/hand_landmark.onnx");
    const QFileInfo info(modelPath);
    if (!info.isFile() || info.size() <= 0 || info.size() > kMaxModelBytes)
        return false;
    auto model = std::make_unique<Model>();

    QFile config(m_folder + QStringLiteral("/hand-pose.json"));
    if (config.exists()) {
        if (config.size() > kMaxConfigBytes || !config.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject object = QJsonDocument::fromJson(config.readAll()).object();
        const int size = object.value(QStringLiteral("inputSize")).toInt(224);
        const double threshold = object.value(QStringLiteral("presenceThreshold")).toDouble(0.5);
        if (size < 16 || size > 1024 || !std::isfinite(threshold))
            return false;
        model->inputSize = size;
        model->presenceThreshold = float(threshold);
        model->landmarksOutput =
            object.value(QStringLiteral("landmarksOutput")).toString().toStdString();
        model->presenceOutput =
            object.value(QStringLiteral("presenceOutput")).toString().toStdString();
    }

    try {
        cv::setNumThreads(2);
        model->net = cv::dnn::readNetFromONNX(QFile::encodeName(modelPath).toStdString());
        if (model->net.empty())
            return false;
        model->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        model->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        model->outputNames = model->net.getUnconnectedOutLayersNames();
        // One trial run on a black picture settles which output is which.
        cv::Mat blob = cv::dnn::blobFromImage(
            cv::Mat::zeros(model->inputSize, model->inputSize, CV_8UC3), 1.0 / 255.0);
        model->net.setInput(blob);
        std::vector<cv::Mat> outputs;
        model->net.forward(outputs, model->outputNames);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const size_t values = outputs[i].total();
            if (model->landmarksOutput.empty() && values == kLandmarkValues)
                model->landmarksOutput = model->outputNames[i];
            else if (model->presenceOutput.empty() && values == 1)
                model->presenceOutput = model->outputNames[i];
        }
        auto has = [&](const std::string& name, size_t values) {
            for (size_t i = 0; i < outputs.size(); ++i)
                if (model->outputNames[i] == name)
                    return outputs[i].total() == values;
            return false;
        };
        if (!has(model->landmarksOutput, kLandmarkValues) || !has(model->presenceOutput, 1))
            return false;
    } catch (const cv::Exception& error) {
        Console::line(
            QStringLiteral("❌ 手势模型无法加载：%1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    m_model = std::move(model);
    return true;
}

HandPoseResult OnnxHandPoseDetector::detect(const BgraImage& image) {
    HandPoseResult result;
    if (!m_model || !image.isValid())
        return result;
    try {
        const cv::Mat bgra(image.height, image.width, CV_8UC4,
                           const_cast<char*>(image.bytes.constData()), size_t(image.stride));
        const int side = std::min(image.width, image.height);
        const int offsetX = (image.width - side) / 2;
        const int offsetY = (image.height - side) / 2;
        cv::Mat square;
        cv::resize(bgra(cv::Rect(offsetX, offsetY, side, side)), square,
                   cv::Size(m_model->inputSize, m_model->inputSize), 0, 0, cv::INTER_LINEAR);
        cv::Mat rgb;
        cv::cvtColor(square, rgb, cv::COLOR_BGRA2RGB);
        m_model->net.setInput(cv::dnn::blobFromImage(rgb, 1.0 / 255.0));
        std::vector<cv::Mat> outputs;
        m_model->net.forward(
            outputs, std::vector<std::string>{m_model->landmarksOutput, m_model->presenceOutput});
        const cv::Mat landmarks = outputs[0].reshape(1, 1);
        const cv::Mat presenceMat = outputs[1].reshape(1, 1);
        if (landmarks.total() != kLandmarkValues || presenceMat.total() != 1 ||
            landmarks.type() != CV_32F || presenceMat.type() != CV_32F)
            return result;
        const float presence = presenceMat.at<float>(0);
        if (!std::isfinite(presence))
            return result;
        if (presence < m_model->presenceThreshold) {
            result.outcome = HandPoseResult::Outcome::noHand;
            return result;
        }
        const double scale = double(side) / m_model->inputSize;
        for (int joint = 0; joint < kHandJointCount; ++joint) {
            const int m = modelIndex(joint);
            const double x = (offsetX + landmarks.at<float>(3 * m) * scale) / image.width;
            const double y =
                1.0 - (offsetY + landmarks.at<float>(3 * m + 1) * scale) / image.height;
            HandPoint& point = result.hand.points[size_t(joint)];
            // A value the model could not compute is a joint it did not find.
            point.found = std::isfinite(x) && std::isfinite(y);
            point.x = point.found ? x : 0;
            point.y = point.found ? y : 0;
            point.confidence = presence;
        }
        result.outcome = HandPoseResult::Outcome::hand;
    } catch (const cv::Exception&) {
        result = HandPoseResult{};
    }
    return result;
}
