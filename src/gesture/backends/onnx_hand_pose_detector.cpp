#include "gesture/backends/onnx_hand_pose_detector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "gesture/backends/palm_decoder.h"
#include "gesture/backends/xnnpack_network.h"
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

// The picture's pixels inside `region`, turned upright and scaled to size × size, in RGB.
cv::Mat inputSquare(const cv::Mat& bgra, const HandRegion& region, int size) {
    const QPointF origin = region.toPicture(0, 0);
    const QPointF right = region.toPicture(1, 0);
    const QPointF down = region.toPicture(0, 1);
    // From input pixels to picture pixels, which warpAffine inverts.
    const cv::Matx23d toPicture((right.x() - origin.x()) / size, (down.x() - origin.x()) / size,
                                origin.x(), (right.y() - origin.y()) / size,
                                (down.y() - origin.y()) / size, origin.y());
    cv::Mat square;
    cv::warpAffine(bgra, square, toPicture, cv::Size(size, size),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 255));
    cv::Mat rgb;
    cv::cvtColor(square, rgb, cv::COLOR_BGRA2RGB);
    return rgb;
}

// The models' input for OpenCV: NCHW, 0…1.
cv::Mat inputBlob(const cv::Mat& bgra, const HandRegion& region, int size) {
    return cv::dnn::blobFromImage(inputSquare(bgra, region, size), 1.0 / 255.0);
}

// The same values into an XNNPACK network's NHWC input.
void fillInput(XnnpackNetwork& network, const cv::Mat& bgra, const HandRegion& region, int size) {
    cv::Mat input(size, size, CV_32FC3, network.input());
    inputSquare(bgra, region, size).convertTo(input, CV_32F, 1.0 / 255.0);
}

// A file name inside the model folder, nothing that reaches out of it.
bool isPlainFileName(const QString& file) {
    return !file.isEmpty() && !file.contains(QLatin1Char('/')) &&
           !file.contains(QLatin1Char('\\')) && !file.startsWith(QLatin1Char('.'));
}

// The XNNPACK form of one network, when `object` names its graph file in `folder`: it must
// take a size × size RGB picture and give the named outputs with exactly their numbers of
// values. Null without an entry; null with a console line when the file cannot be used.
std::unique_ptr<XnnpackNetwork> loadXnnpack(
    const QString& folder, const QJsonObject& object, int size,
    const std::vector<std::pair<std::string, size_t>>& outputs) {
    if (!object.contains(QStringLiteral("xnnpack")))
        return nullptr;
    const QString file = object.value(QStringLiteral("xnnpack")).toString();
    const QString path = folder + QLatin1Char('/') + file;
    QString error;
    std::unique_ptr<XnnpackNetwork> network;
    if (!isPlainFileName(file)) {
        error = QStringLiteral("文件名无效");
    } else {
        network = XnnpackNetwork::load(path, OnnxHandPoseDetector::kMaxModelBytes, &error);
        const std::vector<size_t> shape{1, size_t(size), size_t(size), 3};
        if (network && network->inputShape() != shape) {
            error = QStringLiteral("输入与模型不符");
            network.reset();
        }
        for (const auto& [name, values] : outputs) {
            if (network && network->output(name).count != values) {
                error = QStringLiteral("输出与模型不符");
                network.reset();
            }
        }
    }
    if (!network)
        Console::line(
            QStringLiteral(
                "⚠️ 手势模型 %1 无法用 XNNPACK 运行（%2），改用 OpenCV DNN")
                .arg(Console::outsideText(QDir::toNativeSeparators(path)),
                     Console::outsideText(error)));
    return network;
}

// The named output of `net` with exactly `values` values, in `names` order.
bool outputHas(const std::vector<std::string>& names, const std::vector<cv::Mat>& outputs,
               const std::string& name, size_t values) {
    for (size_t i = 0; i < outputs.size(); ++i)
        if (names[i] == name)
            return outputs[i].total() == values && outputs[i].type() == CV_32F;
    return false;
}

}  // namespace

struct OnnxHandPoseDetector::Palm {
    cv::dnn::Net net;
    std::unique_ptr<XnnpackNetwork> xnnpack;  // runs instead of `net` when loaded
    int inputSize = 192;
    std::string boxesOutput;
    std::string scoresOutput;
    std::optional<PalmDecoder> decoder;
};

struct OnnxHandPoseDetector::Model {
    cv::dnn::Net net;
    std::unique_ptr<XnnpackNetwork> xnnpack;  // runs instead of `net` when loaded
    int inputSize = 224;
    float presenceThreshold = 0.5f;
    std::string landmarksOutput;
    std::string presenceOutput;
    std::vector<std::string> outputNames;
    std::unique_ptr<Palm> palm;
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

OnnxHandPoseDetector::OnnxHandPoseDetector(QString folder, Engines engines)
    : m_folder(std::move(folder)), m_engines(engines) {}

OnnxHandPoseDetector::~OnnxHandPoseDetector() = default;

bool OnnxHandPoseDetector::load() {
    if (!m_loadTried) {
        m_loadTried = true;
        if (!loadModel()) {
            m_model.reset();
            Console::line(QStringLiteral("❌ 未找到手势模型：请将 hand_landmark.onnx 放入 %1")
                              .arg(Console::outsideText(QDir::toNativeSeparators(m_folder))));
        }
    }
    return m_model != nullptr;
}

bool OnnxHandPoseDetector::landmarksOnXnnpack() const {
    return m_model && m_model->xnnpack;
}

bool OnnxHandPoseDetector::palmOnXnnpack() const {
    return m_model && m_model->palm && m_model->palm->xnnpack;
}

bool OnnxHandPoseDetector::loadModel() {
    const QString modelPath = m_folder + QStringLiteral("/hand_landmark.onnx");
    const QFileInfo info(modelPath);
    if (!info.isFile() || info.size() <= 0 || info.size() > kMaxModelBytes)
        return false;
    auto model = std::make_unique<Model>();

    QJsonObject object;
    QFile config(m_folder + QStringLiteral("/hand-pose.json"));
    if (config.exists()) {
        if (config.size() > kMaxConfigBytes || !config.open(QIODevice::ReadOnly))
            return false;
        object = QJsonDocument::fromJson(config.readAll()).object();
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

    // The graph file needs the outputs named in the JSON.
    if (m_engines == Engines::fastest && !model->landmarksOutput.empty() &&
        !model->presenceOutput.empty())
        model->xnnpack =
            loadXnnpack(m_folder, object, model->inputSize,
                        {{model->landmarksOutput, kLandmarkValues}, {model->presenceOutput, 1}});
    try {
        // The picture work before either engine, and OpenCV DNN, on at most two threads.
        cv::setNumThreads(2);
        if (model->xnnpack) {
            if (object.contains(QStringLiteral("palm")) && !loadPalm(object, *model))
                return false;
            m_model = std::move(model);
            return true;
        }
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
        if (!outputHas(model->outputNames, outputs, model->landmarksOutput, kLandmarkValues) ||
            !outputHas(model->outputNames, outputs, model->presenceOutput, 1))
            return false;
        if (object.contains(QStringLiteral("palm")) && !loadPalm(object, *model))
            return false;
    } catch (const cv::Exception& error) {
        Console::line(QStringLiteral("❌ 手势模型无法加载：%1")
                          .arg(Console::outsideText(QString::fromUtf8(error.what()))));
        return false;
    }
    m_model = std::move(model);
    return true;
}

bool OnnxHandPoseDetector::loadPalm(const QJsonObject& config, Model& model) {
    const QJsonObject object = config.value(QStringLiteral("palm")).toObject();
    const QString file = object.value(QStringLiteral("model")).toString();
    // A plain file name inside the model folder, nothing that reaches out of it.
    if (!isPlainFileName(file))
        return false;
    const QString path = m_folder + QLatin1Char('/') + file;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0 || info.size() > kMaxModelBytes)
        return false;
    auto palm = std::make_unique<Palm>();
    palm->inputSize = object.value(QStringLiteral("inputSize")).toInt(192);
    palm->boxesOutput = object.value(QStringLiteral("boxesOutput")).toString().toStdString();
    palm->scoresOutput = object.value(QStringLiteral("scoresOutput")).toString().toStdString();
    const int values = object.value(QStringLiteral("boxValues")).toInt(0);
    if (palm->inputSize < 16 || palm->inputSize > 1024 || values < 10 || values > 64)
        return false;
    std::vector<PalmDecoder::Grid> grids;
    const QJsonArray gridArray = object.value(QStringLiteral("anchorGrids")).toArray();
    if (gridArray.isEmpty() || gridArray.size() > 16)
        return false;
    for (const QJsonValue& value : gridArray) {
        const QJsonArray grid = value.toArray();
        if (grid.size() != 3)
            return false;
        grids.push_back({grid[0].toInt(), grid[1].toInt(), grid[2].toInt()});
    }
    palm->decoder.emplace(palm->inputSize, std::move(grids), values);
    if (!palm->decoder->isValid())
        return false;
    const size_t rows = size_t(palm->decoder->rowCount());
    if (m_engines == Engines::fastest)
        palm->xnnpack =
            loadXnnpack(m_folder, object, palm->inputSize,
                        {{palm->boxesOutput, rows * values}, {palm->scoresOutput, rows}});
    if (palm->xnnpack) {
        model.palm = std::move(palm);
        return true;
    }

    palm->net = cv::dnn::readNetFromONNX(QFile::encodeName(path).toStdString());
    if (palm->net.empty())
        return false;
    palm->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    palm->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    palm->net.setInput(cv::dnn::blobFromImage(
        cv::Mat::zeros(palm->inputSize, palm->inputSize, CV_8UC3), 1.0 / 255.0));
    std::vector<cv::Mat> outputs;
    const std::vector<std::string> names{palm->boxesOutput, palm->scoresOutput};
    palm->net.forward(outputs, names);
    if (outputs.size() != 2 || !outputHas(names, outputs, palm->boxesOutput, rows * values) ||
        !outputHas(names, outputs, palm->scoresOutput, rows))
        return false;
    model.palm = std::move(palm);
    return true;
}

std::optional<OnnxHandPoseDetector::Joints> OnnxHandPoseDetector::readJoints(
    const cv::Mat& bgra, const HandRegion& region) {
    const float* landmarks = nullptr;
    float presence = 0;
    std::vector<cv::Mat> outputs;
    if (m_model->xnnpack) {
        XnnpackNetwork& network = *m_model->xnnpack;
        fillInput(network, bgra, region, m_model->inputSize);
        if (!network.run())
            return std::nullopt;
        landmarks = network.output(m_model->landmarksOutput).values;
        presence = network.output(m_model->presenceOutput).values[0];
    } else {
        m_model->net.setInput(inputBlob(bgra, region, m_model->inputSize));
        m_model->net.forward(
            outputs, std::vector<std::string>{m_model->landmarksOutput, m_model->presenceOutput});
        if (outputs[0].total() != kLandmarkValues || outputs[1].total() != 1 ||
            outputs[0].type() != CV_32F || outputs[1].type() != CV_32F)
            return std::nullopt;
        landmarks = outputs[0].ptr<float>();
        presence = outputs[1].ptr<float>()[0];
    }
    if (!std::isfinite(presence))
        return std::nullopt;
    Joints joints;
    joints.presence = presence;
    const double size = m_model->inputSize;
    for (int m = 0; m < kHandJointCount; ++m) {
        const QPointF p = region.toPicture(landmarks[3 * m] / size, landmarks[3 * m + 1] / size);
        joints.points[size_t(m)] = p;
        joints.allFinite = joints.allFinite && std::isfinite(p.x()) && std::isfinite(p.y());
    }
    return joints;
}

std::optional<HandRegion> OnnxHandPoseDetector::findPalm(const cv::Mat& bgra) {
    Palm& palm = *m_model->palm;
    // The whole picture, in the middle of a square of its longer side.
    const double side = std::max(bgra.cols, bgra.rows);
    const HandRegion whole{QPointF(bgra.cols / 2.0, bgra.rows / 2.0), side, 0};
    const float* boxes = nullptr;
    const float* scores = nullptr;
    std::vector<cv::Mat> outputs;
    if (palm.xnnpack) {
        fillInput(*palm.xnnpack, bgra, whole, palm.inputSize);
        if (!palm.xnnpack->run())
            return std::nullopt;
        boxes = palm.xnnpack->output(palm.boxesOutput).values;
        scores = palm.xnnpack->output(palm.scoresOutput).values;
    } else {
        palm.net.setInput(inputBlob(bgra, whole, palm.inputSize));
        palm.net.forward(outputs, std::vector<std::string>{palm.boxesOutput, palm.scoresOutput});
        boxes = outputs[0].ptr<float>();
        scores = outputs[1].ptr<float>();
    }
    const std::optional<PalmDecoder::Palm> found =
        palm.decoder->strongest(boxes, scores, kPalmThreshold);
    if (!found)
        return std::nullopt;
    const double scale = side / palm.inputSize;
    const auto toPicture = [&](QPointF p) {
        return whole.toPicture(p.x() / palm.inputSize, p.y() / palm.inputSize);
    };
    return HandRegion::aroundPalm(toPicture(found->center), found->width * scale,
                                  found->height * scale, toPicture(found->wrist),
                                  toPicture(found->middleBase));
}

std::vector<HandRegion> OnnxHandPoseDetector::scanSquares(int width, int height) {
    // The centred square first, then the squares of the same size against either end of
    // the longer side (a large hand off the middle), then squares of five sixths, two thirds
    // and half the shorter side, each overlapping its neighbours by half, the last of a row or
    // column against the edge.
    const int shorter = std::min(width, height);
    std::vector<HandRegion> squares{{QPointF(width / 2.0, height / 2.0), double(shorter), 0}};
    if (width - shorter >= shorter / 4) {
        squares.push_back({QPointF(shorter / 2.0, height / 2.0), double(shorter), 0});
        squares.push_back({QPointF(width - shorter / 2.0, height / 2.0), double(shorter), 0});
    } else if (height - shorter >= shorter / 4) {
        squares.push_back({QPointF(width / 2.0, shorter / 2.0), double(shorter), 0});
        squares.push_back({QPointF(width / 2.0, height - shorter / 2.0), double(shorter), 0});
    }
    for (const int side : {shorter * 5 / 6, shorter * 2 / 3, shorter / 2}) {
        std::vector<int> xs, ys;
        for (int x = 0; x + side < width; x += side / 2)
            xs.push_back(x);
        xs.push_back(width - side);
        for (int y = 0; y + side < height; y += side / 2)
            ys.push_back(y);
        ys.push_back(height - side);
        for (int y : ys)
            for (int x : xs)
                squares.push_back({QPointF(x + side / 2.0, y + side / 2.0), double(side), 0});
    }
    return squares;
}

HandPoseResult OnnxHandPoseDetector::detect(const BgraImage& image) {
    HandPoseResult result;
    if (!m_model || !image.isValid())
        return result;
    try {
        const cv::Mat bgra(image.height, image.width, CV_8UC4,
                           const_cast<char*>(image.bytes.constData()), size_t(image.stride));
        std::optional<HandRegion> region;
        bool searched = false;
        bool scanned = false;
        if (!m_model->palm) {
            const int side = std::min(image.width, image.height);
            region = HandRegion{QPointF(image.width / 2.0, image.height / 2.0), double(side), 0};
        } else if (m_followed) {
            region = m_followed;
        } else if (m_framesUntilSearch > 0) {
            --m_framesUntilSearch;
        } else {
            searched = true;
            // The search alternates between the palm detector on the whole picture and the
            // landmark model on one square of a scan over the picture: the palm detector
            // finds real hands, the scan also finds drawn ones, which it does not.
            const int step = m_searchStep++;
            if (step % 2 == 0) {
                region = findPalm(bgra);
            } else {
                const std::vector<HandRegion> squares = scanSquares(image.width, image.height);
                region = squares[size_t(step / 2) % squares.size()];
                scanned = true;
            }
        }
        const auto normalised = [&](QPointF p) {
            return QPointF(p.x() / image.width, 1.0 - p.y() / image.height);
        };
        if (!region) {
            if (searched)
                m_framesUntilSearch = kPalmSearchInterval - 1;
            result.outcome = HandPoseResult::Outcome::noHand;
            return result;
        }
        const bool holding = !searched && m_followed && m_followedHeld;
        std::optional<Joints> joints = readJoints(bgra, *region);
        // A square of the scan is not turned to the hand: the joints found in it give the
        // square the hand stands upright in, read again before the hand is reported. Some
        // hands (a fist seen from the side) are read in the scan's square but lost in the
        // turned one: then the scan's square is held and the hand followed in it, until it
        // is lost there.
        bool hold = holding;
        if (scanned && joints && joints->presence >= m_model->presenceThreshold) {
            const HandRegion turned = HandRegion::aroundHand(joints->points);
            std::optional<Joints> again = readJoints(bgra, turned);
            if (again && again->presence >= m_model->presenceThreshold) {
                region = turned;
                joints = std::move(again);
            } else {
                hold = true;
            }
        }
        std::array<QPointF, 4> corners = region->corners();
        for (QPointF& corner : corners)
            corner = normalised(corner);
        result.region = corners;
        if (!joints) {
            m_followed.reset();
            result.outcome = HandPoseResult::Outcome::failed;
            return result;
        }
        if (joints->presence < m_model->presenceThreshold) {
            // Lost (or the palm was none): search again from the next frame on.
            m_followed.reset();
            m_framesUntilSearch = searched ? kPalmSearchInterval - 1 : 0;
            result.outcome = HandPoseResult::Outcome::noHand;
            return result;
        }
        for (int joint = 0; joint < kHandJointCount; ++joint) {
            const QPointF p = normalised(joints->points[size_t(modelIndex(joint))]);
            HandPoint& point = result.hand.points[size_t(joint)];
            // A value the model could not compute is a joint it did not find.
            point.found = std::isfinite(p.x()) && std::isfinite(p.y());
            point.x = point.found ? p.x() : 0;
            point.y = point.found ? p.y() : 0;
            point.confidence = joints->presence;
        }
        if (m_model->palm && joints->allFinite) {
            m_followed = hold ? *region : HandRegion::aroundHand(joints->points);
            m_followedHeld = hold;
            m_searchStep = 0;
        } else {
            m_followed.reset();
        }
        result.outcome = HandPoseResult::Outcome::hand;
    } catch (const cv::Exception&) {
        m_followed.reset();
        result = HandPoseResult{};
    }
    return result;
}
