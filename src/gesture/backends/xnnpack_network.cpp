/*
 * Loads a neural network from a file with a text header and raw float weights, and runs it through
 * XNNPACK. load() reads the bytes, Graph::parse() checks them and turns them into a Graph, and
 * build() translates that into a subgraph and a runtime bound to fixed buffers. Weights, input and
 * outputs are members because the runtime keeps pointers into them, so none of these vectors may
 * be resized after build(). fromBytes() hands out a network only when all these steps succeed;
 * run() then reads the input buffer and fills the ones output() returns.
 */
#include "gesture/backends/xnnpack_network.h"

#include <xnnpack.h>

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// XNNPACK may read up to XNN_EXTRA_BYTES past the end of a buffer. The count is rounded up to
// whole floats: 16 bytes need 4, 17 would need 5.
constexpr std::size_t kPaddingFloats = (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float);
// These limits also keep the window arithmetic small: the widest dilated kernel spans (16 - 1) * 8
// + 1 = 121 values.
constexpr std::size_t kMaxKernel = 16;
constexpr std::size_t kMaxStep = 8;
constexpr std::size_t kMaxPadding = 64;
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

// XNNPACK once per process; its result is kept (a processor it cannot run on stays so).
bool xnnpackReady() {
    // Initialisation of a local static runs once even when several threads arrive together.
    static const bool ready = xnn_initialize(nullptr) == xnn_status_success;
    return ready;
}

// Has no overflow test of its own: parse() has already bounded the size of each tensor it is used
// on.
std::size_t product(const std::vector<std::size_t>& dims) {
    std::size_t n = 1;
    for (std::size_t d : dims)
        n *= d;
    return n;
}

// The numbers of one line of the graph, read in order; a missing or malformed token leaves
// ok() false.
class LineReader {
public:
    // Two spaces in a row make an empty token, which number() and real() refuse, so fields are
    // separated by exactly one space.
    explicit LineReader(const QByteArray& line) : m_tokens(line.split(' ')) {}

    QByteArray word() {
        if (m_next >= m_tokens.size()) {
            m_ok = false;
            return {};
        }
        return m_tokens[m_next++];
    }
    // A failure returns 0 and is remembered, so a caller can read a whole line and test ok() once,
    // before it relies on the values.
    std::size_t number(std::size_t max) {
        bool ok = false;
        const qulonglong value = word().toULongLong(&ok);
        if (!ok || value > max) {
            m_ok = false;
            return 0;
        }
        return std::size_t(value);
    }
    float real() {
        const std::string text = word().toStdString();
        char* end = nullptr;
        const float value = std::strtof(text.c_str(), &end);
        // The whole token must be consumed, so "1.5x" fails. NaN is refused, while "inf" passes
        // and can serve as an open clamp bound.
        if (text.empty() || end != text.c_str() + text.size() || std::isnan(value))
            m_ok = false;
        return value;
    }
    // False after a trailing space too, since that leaves an empty token unread.
    bool atEnd() const { return m_next == m_tokens.size(); }
    bool ok() const { return m_ok; }

private:
    QList<QByteArray> m_tokens;
    qsizetype m_next = 0;
    bool m_ok = true;
};

}  // namespace

// The file in checked form, before XNNPACK sees it. Tensors are referred to by their index in
// `tensors`, and `ops` stands in an order that can be run from front to back.
struct XnnpackNetwork::Graph {
    enum class Kind { conv, dwconv, clamp, add, maxpool, gap, fc, sigmoid, prelu, pad, resize };
    struct Op {
        Kind kind{};
        // Tensor ids; `other` is the second operand of an add and unused otherwise.
        std::size_t x = 0, other = 0, y = 0;
        // Offsets into the graph's weights, counted in floats, not bytes.
        std::size_t weights = 0, bias = 0;
        std::size_t top = 0, right = 0, bottom = 0, left = 0;
        std::size_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
        // Channels for convolutions and values per row for fc, but the target height and width for
        // resize.
        std::size_t in = 0, out = 0;
        // Padding per dimension, in the order of the tensor's shape.
        std::size_t before[4]{}, after[4]{};
        float low = 0, high = 0;
        std::uint32_t flags = 0;
    };
    // One output under its name; its tensors are laid one after the other in a single buffer, in
    // the order listed here.
    struct NamedParts {
        std::string name;
        std::vector<std::size_t> tensors;
    };
    // Shapes by tensor id. Four-dimensional ones are batch, height, width, channels.
    std::vector<std::vector<std::size_t>> tensors;
    std::size_t input = 0;
    std::vector<Op> ops;
    std::vector<NamedParts> outputs;
    // Ends with kPaddingFloats zeros that belong to no operation.
    std::vector<float> weights;

    static std::optional<Graph> parse(const QByteArray& bytes, QString* error);
};

struct XnnpackNetwork::Handles {
    xnn_subgraph_t subgraph = nullptr;
    xnn_runtime_t runtime = nullptr;
    // Either handle may still be null when build() stopped halfway. The runtime goes first, as it
    // was made from the subgraph.
    ~Handles() {
        if (runtime)
            xnn_delete_runtime(runtime);
        if (subgraph)
            xnn_delete_subgraph(subgraph);
    }
};

// Reads the header line by line up to "weights", then takes the rest as floats. An operation may
// only read tensors already computed and only write one that is not, so the lines stand in running
// order and no cycle can arise. `error` must not be null: it is written on each refusal.
std::optional<XnnpackNetwork::Graph> XnnpackNetwork::Graph::parse(const QByteArray& bytes,
                                                                  QString* error) {
    Graph graph;
    std::size_t allValues = 0;
    std::vector<bool> produced;
    std::vector<bool> isOutput;
    bool haveInput = false;
    std::size_t lineNumber = 0;
    qsizetype at = 0;
    // With lineNumber at 0 the message carries no line prefix; the checks after the header use
    // that.
    const auto fail = [&](const QString& why) {
        *error = lineNumber ? QStringLiteral("第 %1 行：%2").arg(lineNumber).arg(why) : why;
        return std::nullopt;
    };
    // A tensor that exists and has been computed (an operation's input).
    const auto ready = [&](std::size_t id) { return id < produced.size() && produced[id]; };
    // A tensor that exists and is not computed yet (an operation's output).
    const auto fresh = [&](std::size_t id) { return id < produced.size() && !produced[id]; };
    const auto dims = [&](std::size_t id) -> const std::vector<std::size_t>& {
        return graph.tensors[id];
    };
    // An offset and count inside the weights, whose count is known only at the end: kept and
    // checked there.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::optional<std::size_t> weightCount;

    while (!weightCount) {
        const qsizetype end = bytes.indexOf('\n', at);
        // `end` counts from the start of the file, so the limit applies to the header as a whole
        // and not to one line.
        if (end < 0 || end > qsizetype(kMaxHeaderBytes))
            return fail(QStringLiteral("文件不完整"));
        const QByteArray line = bytes.mid(at, end - at);
        at = end + 1;
        if (++lineNumber > kMaxLines)
            return fail(QStringLiteral("行数过多"));
        LineReader r(line);
        const QByteArray op = r.word();
        if (lineNumber == 1) {
            if (line != "murmelot-xnn 1")
                return fail(QStringLiteral("不是手势模型图文件"));
            continue;
        }
        if (op == "tensor") {
            const std::size_t id = r.number(kMaxLines);
            const std::size_t rank = r.number(4);
            std::vector<std::size_t> shape(rank);
            for (std::size_t& d : shape)
                d = r.number(kMaxDimension);
            // Ids must be 0, 1, 2 and so on in the order of declaration, so that an id is also the
            // index into all three vectors.
            if (!r.ok() || id != graph.tensors.size() || rank == 0)
                return fail(QStringLiteral("张量声明有误"));
            std::size_t values = 1;
            for (std::size_t d : shape) {
                if (d == 0)
                    return fail(QStringLiteral("张量声明有误"));
                // Dividing first avoids an overflow in the product. With a limit of 100, the shape
                // 8 × 5 × 3 reaches 40, and 40 > 100 / 3 refuses it before the last
                // multiplication.
                if (values > kMaxTensorValues / d)
                    return fail(QStringLiteral("张量过大"));
                values *= d;
            }
            allValues += values;
            if (allValues > kMaxAllValues)
                return fail(QStringLiteral("张量总量过大"));
            graph.tensors.push_back(std::move(shape));
            produced.push_back(false);
            isOutput.push_back(false);
        } else if (op == "input") {
            const std::size_t id = r.number(kMaxLines);
            if (!r.ok() || haveInput || !fresh(id) || dims(id).size() != 4)
                return fail(QStringLiteral("输入声明有误"));
            graph.input = id;
            // Counts as computed from here on, so operations can read it and none can write it.
            produced[id] = true;
            haveInput = true;
        } else if (op == "output") {
            NamedParts parts;
            parts.name = r.word().toStdString();
            while (r.ok() && !r.atEnd()) {
                const std::size_t id = r.number(kMaxLines);
                // A tensor can be part of one output only and never be the input itself, because
                // build() gives each tensor a single external id and binds it to one buffer.
                if (!r.ok() || !ready(id) || id == graph.input || isOutput[id])
                    return fail(QStringLiteral("输出声明有误"));
                isOutput[id] = true;
                parts.tensors.push_back(id);
            }
            // output() returns the first match, so a second output of the same name could not be
            // reached.
            for (const NamedParts& other : graph.outputs)
                if (other.name == parts.name)
                    return fail(QStringLiteral("输出重名"));
            if (!r.ok() || parts.name.empty() || parts.tensors.empty())
                return fail(QStringLiteral("输出声明有误"));
            graph.outputs.push_back(std::move(parts));
        } else if (op == "weights") {
            // Setting the count ends the loop: this is the last header line, and the floats begin
            // right after its newline.
            weightCount = r.number(std::numeric_limits<std::uint32_t>::max());
            if (!r.ok() || !r.atEnd())
                return fail(QStringLiteral("权重声明有误"));
        } else {
            Op o;
            const auto unary = [&](Kind kind) {
                o.kind = kind;
                o.x = r.number(kMaxLines);
                o.y = r.number(kMaxLines);
            };
            // Padding goes clockwise from the top, then kernel and stride, height before width. A
            // zero kernel or stride gets through here and is refused by windowed().
            const auto window = [&]() {
                o.top = r.number(kMaxPadding);
                o.right = r.number(kMaxPadding);
                o.bottom = r.number(kMaxPadding);
                o.left = r.number(kMaxPadding);
                o.kh = r.number(kMaxKernel);
                o.kw = r.number(kMaxKernel);
                o.sh = r.number(kMaxStep);
                o.sw = r.number(kMaxStep);
            };
            if (op == "conv" || op == "dwconv") {
                unary(op == "conv" ? Kind::conv : Kind::dwconv);
                o.weights = r.number(std::numeric_limits<std::uint32_t>::max());
                o.bias = r.number(std::numeric_limits<std::uint32_t>::max());
                window();
                o.dh = r.number(kMaxStep);
                o.dw = r.number(kMaxStep);
                o.in = r.number(kMaxDimension);
                // A depthwise line carries no output count, as each input channel gives exactly
                // one output channel.
                o.out = o.kind == Kind::conv ? r.number(kMaxDimension) : o.in;
            } else if (op == "clamp") {
                unary(Kind::clamp);
                o.low = r.real();
                o.high = r.real();
            } else if (op == "add") {
                o.kind = Kind::add;
                o.x = r.number(kMaxLines);
                o.other = r.number(kMaxLines);
                o.y = r.number(kMaxLines);
            } else if (op == "maxpool") {
                unary(Kind::maxpool);
                window();
            } else if (op == "gap") {
                unary(Kind::gap);
            } else if (op == "fc") {
                unary(Kind::fc);
                o.weights = r.number(std::numeric_limits<std::uint32_t>::max());
                o.bias = r.number(std::numeric_limits<std::uint32_t>::max());
                o.in = r.number(kMaxDimension);
                o.out = r.number(kMaxDimension);
            } else if (op == "sigmoid") {
                unary(Kind::sigmoid);
            } else if (op == "prelu") {
                unary(Kind::prelu);
                o.weights = r.number(std::numeric_limits<std::uint32_t>::max());
            } else if (op == "pad") {
                unary(Kind::pad);
                for (std::size_t& p : o.before)
                    p = r.number(kMaxDimension);
                for (std::size_t& p : o.after)
                    p = r.number(kMaxDimension);
            } else if (op == "resize") {
                unary(Kind::resize);
                o.in = r.number(kMaxDimension);   // height
                o.out = r.number(kMaxDimension);  // width
                const QByteArray mode = r.word();
                // "half_pixel" needs no flag, being what XNNPACK does by default.
                if (mode == "align_corners")
                    o.flags = XNN_FLAG_ALIGN_CORNERS;
                else if (mode == "asymmetric")
                    o.flags = XNN_FLAG_TENSORFLOW_LEGACY_MODE;
                else if (mode != "half_pixel")
                    return fail(QStringLiteral("未知的缩放方式"));
            } else {
                // Cut to 32 bytes, so that a long run of garbage does not end up in the message.
                return fail(QStringLiteral("未知的运算 %1").arg(QString::fromUtf8(op.left(32))));
            }
            // Covers the missing, malformed and surplus fields of every operation above at once.
            if (!r.ok() || !r.atEnd())
                return fail(QStringLiteral("%1 的参数有误").arg(QString::fromUtf8(op)));
            // As y must not be computed yet, an operation cannot write over its own input.
            if (!ready(o.x) || (o.kind == Kind::add && !ready(o.other)) || !fresh(o.y))
                return fail(QStringLiteral("%1 的张量有误").arg(QString::fromUtf8(op)));
            // The shape the operation makes from its input must be the one declared for its
            // output: XNNPACK sizes the output's memory by the declaration.
            const std::vector<std::size_t>& x = dims(o.x);
            std::vector<std::size_t> expected;
            // Works out the output of a sliding window. Height 192 padded by 1 at the bottom, with
            // kernel 3 and stride 2, gives (193 - 3) / 2 + 1 = 96. A zero kernel makes the
            // unsigned span wrap, but the test refuses it before the span is used, and the
            // divisions come only after a zero stride is ruled out.
            const auto windowed = [&](std::size_t channels) {
                const std::size_t eh = (o.kh - 1) * o.dh + 1, ew = (o.kw - 1) * o.dw + 1;
                const std::size_t ph = x[1] + o.top + o.bottom, pw = x[2] + o.left + o.right;
                if (o.kh == 0 || o.kw == 0 || o.sh == 0 || o.sw == 0 || o.dh == 0 || o.dw == 0 ||
                    ph < eh || pw < ew)
                    return false;
                expected = {x[0], (ph - eh) / o.sh + 1, (pw - ew) / o.sw + 1, channels};
                return true;
            };
            bool fits = true;
            switch (o.kind) {
                case Kind::conv:
                    fits =
                        x.size() == 4 && x[3] == o.in && o.in > 0 && o.out > 0 && windowed(o.out);
                    // One kernel of kh × kw × in weights for each output channel, plus one bias
                    // each.
                    ranges.push_back({o.weights, o.out * o.kh * o.kw * o.in});
                    ranges.push_back({o.bias, o.out});
                    break;
                case Kind::dwconv:
                    fits = x.size() == 4 && x[3] == o.in && o.in > 0 && windowed(o.in);
                    // One kh × kw kernel per channel, since channels are not mixed.
                    ranges.push_back({o.weights, o.kh * o.kw * o.in});
                    ranges.push_back({o.bias, o.in});
                    break;
                case Kind::maxpool:
                    fits = x.size() == 4 && windowed(x[3]);
                    break;
                case Kind::clamp:
                    fits = o.low <= o.high;
                    expected = x;
                    break;
                case Kind::sigmoid:
                    expected = x;
                    break;
                case Kind::add:
                    // Both operands need the same shape; there is no broadcasting.
                    fits = dims(o.other) == x;
                    expected = x;
                    break;
                case Kind::prelu:
                    // One slope per channel, the last dimension.
                    ranges.push_back({o.weights, x.back()});
                    expected = x;
                    break;
                case Kind::gap:
                    fits = x.size() == 4;
                    expected = {x[0], 1, 1, x.back()};
                    break;
                case Kind::fc:
                    // Rows of `in` values, each giving `out` values.
                    fits = x.back() == o.in && o.in > 0 && o.out > 0 && dims(o.y).back() == o.out &&
                           product(dims(o.y)) / o.out == product(x) / o.in;
                    // Taken from the declaration, so the comparison below holds by itself and the
                    // row count above is the real check. An input of 1 × 4 × 4 × 8 with `in` 8 has
                    // 16 rows, so 16 × 10 with `out` 10 fits.
                    expected = dims(o.y);
                    ranges.push_back({o.weights, o.out * o.in});
                    ranges.push_back({o.bias, o.out});
                    break;
                case Kind::pad:
                    fits = x.size() == 4;
                    if (fits)
                        for (std::size_t i = 0; i < 4; ++i)
                            expected.push_back(x[i] + o.before[i] + o.after[i]);
                    break;
                case Kind::resize:
                    fits = x.size() == 4 && o.in > 0 && o.out > 0;
                    if (fits)
                        expected = {x[0], o.in, o.out, x[3]};
                    break;
            }
            if (!fits || expected != dims(o.y))
                return fail(QStringLiteral("%1 的形状不符").arg(QString::fromUtf8(op)));
            produced[o.y] = true;
            graph.ops.push_back(o);
        }
    }
    // What follows concerns the whole file, so its messages name no line.
    lineNumber = 0;
    if (!haveInput || graph.outputs.empty())
        return fail(QStringLiteral("图没有输入或输出"));
    // XNNPACK gives no memory to a computed tensor nobody reads.
    std::vector<bool> read = isOutput;
    // Starts from the outputs, which count as read by the caller.
    for (const Op& o : graph.ops) {
        read[o.x] = true;
        if (o.kind == Kind::add)
            read[o.other] = true;
    }
    for (const Op& o : graph.ops)
        if (!read[o.y])
            return fail(QStringLiteral("张量 %1 算出后无人读取").arg(o.y));
    // Subtracting from the count, after the offset is known not to exceed it, avoids the overflow
    // that offset + count could have.
    for (const auto& [offset, count] : ranges)
        if (offset > *weightCount || count > *weightCount - offset)
            return fail(QStringLiteral("权重位置超出范围"));
    // The floats must fill the rest of the file exactly; extra bytes are refused like missing
    // ones.
    if (std::size_t(bytes.size() - at) != *weightCount * sizeof(float))
        return fail(QStringLiteral("权重长度不符"));
    // resize() also zeroes the padding behind the weights.
    graph.weights.resize(*weightCount + kPaddingFloats);
    // Copied rather than cast, as the header's length may leave the floats unaligned in `bytes`.
    // They are taken in the machine's own byte order.
    std::memcpy(graph.weights.data(), bytes.constData() + at, *weightCount * sizeof(float));
    return graph;
}

XnnpackNetwork::XnnpackNetwork() : m_handles(std::make_unique<Handles>()) {}

// Defined here, where Handles is a complete type, as destroying the pointer to it requires.
XnnpackNetwork::~XnnpackNetwork() = default;

std::unique_ptr<XnnpackNetwork> XnnpackNetwork::load(const QString& path, qint64 maxBytes,
                                                     QString* error) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = QStringLiteral("文件不存在");
        return nullptr;
    }
    if (info.size() > maxBytes) {
        *error = QStringLiteral("文件过大");
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return nullptr;
    }
    // One byte more than allowed is asked for, so a file that grew after the size check is still
    // noticed without reading all of it.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        *error = QStringLiteral("文件过大");
        return nullptr;
    }
    return fromBytes(bytes, error);
}

std::unique_ptr<XnnpackNetwork> XnnpackNetwork::fromBytes(const QByteArray& bytes, QString* error) {
    // Parsed before XNNPACK is started, so a faulty file is reported as such on any processor.
    std::optional<Graph> graph = Graph::parse(bytes, error);
    if (!graph)
        return nullptr;
    if (!xnnpackReady()) {
        *error = QStringLiteral("XNNPACK 不支持此处理器");
        return nullptr;
    }
    std::unique_ptr<XnnpackNetwork> network(new XnnpackNetwork);
    // On failure the half-built network is destroyed here, and its Handles release what had been
    // created.
    if (!network->build(*graph, error))
        return nullptr;
    return network;
}

// Has to run exactly once on a new network: it appends to m_outputs and overwrites the handles
// without releasing earlier ones.
bool XnnpackNetwork::build(const Graph& graph, QString* error) {
    const auto refused = [&](const char* what) {
        *error = QStringLiteral("XNNPACK 拒绝了 %1").arg(QLatin1String(what));
        return false;
    };
    // A copy of its own, because the graph ends with fromBytes() while the subgraph goes on
    // pointing at the weights.
    m_weights = graph.weights;
    m_inputShape = graph.tensors[graph.input];
    m_inputValues = product(m_inputShape);
    m_input.assign(m_inputValues + kPaddingFloats, 0.0f);

    // External values: the input, then every part of every output.
    std::vector<std::uint32_t> external(graph.tensors.size(), XNN_INVALID_VALUE_ID);
    // The input takes id 0 and output parts count up from 1. An output of tensors 7 and 9 followed
    // by one of tensor 12 gives them 1, 2 and 3, and externalCount ends at 4.
    external[graph.input] = 0;
    std::uint32_t externalCount = 1;
    for (const Graph::NamedParts& parts : graph.outputs)
        for (std::size_t id : parts.tensors)
            external[id] = externalCount++;

    if (xnn_create_subgraph(externalCount, 0, &m_handles->subgraph) != xnn_status_success)
        return refused("subgraph");
    xnn_subgraph_t g = m_handles->subgraph;
    // Maps the graph's tensor ids to the ids XNNPACK hands out, which the operations below need.
    std::vector<std::uint32_t> value(graph.tensors.size());
    for (std::size_t id = 0; id < graph.tensors.size(); ++id) {
        const std::vector<std::size_t>& d = graph.tensors[id];
        // A tensor without an external id gets no flag and no data: XNNPACK finds the memory for
        // it itself.
        const std::uint32_t flags = id == graph.input ? XNN_VALUE_FLAG_EXTERNAL_INPUT
                                    : external[id] != XNN_INVALID_VALUE_ID
                                        ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT
                                        : 0;
        if (xnn_define_tensor_value(g, xnn_datatype_fp32, d.size(), d.data(), nullptr, external[id],
                                    flags, &value[id]) != xnn_status_success)
            return refused("tensor");
    }
    // Defines a constant on top of m_weights without copying it. The offset and size were checked
    // against the weight count by parse().
    const auto constant = [&](std::vector<std::size_t> d, std::size_t offset) {
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        if (xnn_define_tensor_value(g, xnn_datatype_fp32, d.size(), d.data(),
                                    m_weights.data() + offset, XNN_INVALID_VALUE_ID, 0,
                                    &id) != xnn_status_success)
            return XNN_INVALID_VALUE_ID;
        return id;
    };
    // Infinite bounds switch off the clamping built into the operations; limits come only from the
    // graph's own clamp operations.
    constexpr float kLow = -std::numeric_limits<float>::infinity();
    constexpr float kHigh = std::numeric_limits<float>::infinity();
    using Kind = Graph::Kind;
    for (const Graph::Op& o : graph.ops) {
        const std::uint32_t x = value[o.x], y = value[o.y];
        // Starts as a failure, so an operation whose constants could not be defined is refused
        // without a separate branch.
        xnn_status status = xnn_status_invalid_parameter;
        switch (o.kind) {
            case Kind::conv: {
                const std::uint32_t w = constant({o.out, o.kh, o.kw, o.in}, o.weights);
                const std::uint32_t b = constant({o.out}, o.bias);
                if (w != XNN_INVALID_VALUE_ID && b != XNN_INVALID_VALUE_ID)
                    status = xnn_define_convolution_2d(g, o.top, o.right, o.bottom, o.left, o.kh,
                                                       o.kw, o.sh, o.sw, o.dh, o.dw, 1, o.in, o.out,
                                                       kLow, kHigh, x, w, b, y, 0);
                break;
            }
            case Kind::dwconv: {
                // The leading 1 and the 1 before o.in in the call both stand for one output per
                // input channel.
                const std::uint32_t w = constant({1, o.kh, o.kw, o.in}, o.weights);
                const std::uint32_t b = constant({o.in}, o.bias);
                if (w != XNN_INVALID_VALUE_ID && b != XNN_INVALID_VALUE_ID)
                    status = xnn_define_depthwise_convolution_2d(
                        g, o.top, o.right, o.bottom, o.left, o.kh, o.kw, o.sh, o.sw, o.dh, o.dw, 1,
                        o.in, kLow, kHigh, x, w, b, y, 0);
                break;
            }
            case Kind::clamp:
                status = xnn_define_clamp(g, o.low, o.high, x, y, 0);
                break;
            case Kind::add:
                status = xnn_define_add2(g, kLow, kHigh, x, value[o.other], y, 0);
                break;
            case Kind::maxpool:
                // The two ones are the dilation. parse() reads none for maxpool and computes the
                // shape with the same default of 1.
                status = xnn_define_max_pooling_2d(g, o.top, o.right, o.bottom, o.left, o.kh, o.kw,
                                                   o.sh, o.sw, 1, 1, kLow, kHigh, x, y, 0);
                break;
            case Kind::gap:
                status = xnn_define_global_average_pooling_2d(g, kLow, kHigh, x, y, 0);
                break;
            case Kind::fc: {
                const std::uint32_t w = constant({o.out, o.in}, o.weights);
                const std::uint32_t b = constant({o.out}, o.bias);
                if (w != XNN_INVALID_VALUE_ID && b != XNN_INVALID_VALUE_ID)
                    status = xnn_define_fully_connected(g, kLow, kHigh, x, w, b, y, 0);
                break;
            }
            case Kind::sigmoid:
                status = xnn_define_sigmoid(g, x, y, 0);
                break;
            case Kind::prelu: {
                const std::uint32_t slope = constant({graph.tensors[o.x].back()}, o.weights);
                if (slope != XNN_INVALID_VALUE_ID)
                    status = xnn_define_prelu(g, x, slope, y, 0);
                break;
            }
            case Kind::pad:
                status = xnn_define_static_constant_pad(g, o.before, o.after, 0.0f, x, y, 0);
                break;
            case Kind::resize:
                // Here `in` and `out` are the new height and width.
                status = xnn_define_static_resize_bilinear_2d(g, o.in, o.out, x, y, o.flags);
                break;
        }
        if (status != xnn_status_success)
            return refused("an operation");
    }
    // No thread pool: the caller's thread does all the work.
    if (xnn_create_runtime_v2(g, nullptr, 0, &m_handles->runtime) != xnn_status_success)
        return refused("runtime");

    std::vector<xnn_external_value> bindings{{0, m_input.data()}};
    for (const Graph::NamedParts& parts : graph.outputs) {
        NamedOutput out;
        out.name = parts.name;
        // The size of all parts together; the padding added below is not counted, so callers of
        // output() do not see it.
        for (std::size_t id : parts.tensors)
            out.count += product(graph.tensors[id]);
        out.values.assign(out.count + kPaddingFloats, 0.0f);
        m_outputs.push_back(std::move(out));
    }
    // The parts of one output, one after the other in its buffer.
    for (std::size_t k = 0; k < graph.outputs.size(); ++k) {
        // Parts of 512 and 384 values share a buffer counted as 896, the second starting at 512.
        // The external ids repeat those given to the tensors above.
        float* at = m_outputs[k].values.data();
        for (std::size_t id : graph.outputs[k].tensors) {
            bindings.push_back({external[id], at});
            at += product(graph.tensors[id]);
        }
    }
    // Fixes the buffers' addresses once; each run() then uses the same memory with no new setup.
    if (xnn_setup_runtime(m_handles->runtime, bindings.size(), bindings.data()) !=
        xnn_status_success)
        return refused("setup");
    return true;
}

// Overwrites the results of the run before. Calls share one set of buffers, so they must not
// overlap.
bool XnnpackNetwork::run() {
    return xnn_invoke_runtime(m_handles->runtime) == xnn_status_success;
}

// Points into the network's own buffer: valid as long as the network lives, with contents that
// change at the next run(). An unknown name gives an empty Output.
XnnpackNetwork::Output XnnpackNetwork::output(const std::string& name) const {
    for (const NamedOutput& out : m_outputs)
        if (out.name == name)
            return {out.values.data(), out.count};
    return {};
}
