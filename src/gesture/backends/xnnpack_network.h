#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One of the built-in hand networks run by XNNPACK, from the graph file the build's model
// converter writes beside the ONNX form (scripts/hand_model_to_onnx.py describes the
// format). The subgraph and its runtime are built once, at load(); run() computes the
// outputs from the input buffer, on the calling thread only (no thread pool: a pool's
// threads spinning on shared cores cost more than they gain at these sizes).
//
// Everything read from the file is checked before XNNPACK sees it: known operations,
// tensors declared once and before use, every operation's output shape computed from its
// input, weight offsets and counts inside the weights. A damaged file is refused with a
// reason, never run.
//
// Thread rules: load() on any thread; afterwards input(), run() and output() on one thread
// at a time.
class XnnpackNetwork {
public:
    // Size limits of a graph file: anything larger is not one of ours.
    static constexpr std::size_t kMaxLines = 4096;
    static constexpr std::size_t kMaxDimension = 1 << 16;
    static constexpr std::size_t kMaxTensorValues = std::size_t(1) << 24;
    static constexpr std::size_t kMaxAllValues = std::size_t(1) << 26;

    struct Output {
        const float* values = nullptr;
        std::size_t count = 0;
    };

    ~XnnpackNetwork();
    XnnpackNetwork(const XnnpackNetwork&) = delete;
    XnnpackNetwork& operator=(const XnnpackNetwork&) = delete;

    // The network of the graph file at `path` (at most `maxBytes` long), or null with the
    // reason in `error`.
    static std::unique_ptr<XnnpackNetwork> load(const QString& path, qint64 maxBytes,
                                                QString* error);
    // The graph file `bytes` (for tests and load()).
    static std::unique_ptr<XnnpackNetwork> fromBytes(const QByteArray& bytes, QString* error);

    // The input's shape (N, H, W, C) and its buffer, inputValues() floats long; run() reads
    // it.
    const std::vector<std::size_t>& inputShape() const { return m_inputShape; }
    float* input() { return m_input.data(); }
    std::size_t inputValues() const { return m_inputValues; }

    // Computes the outputs from the input. False when XNNPACK refused.
    bool run();

    // The output of that name after run(), its rows in the order of the file; null values
    // when the network has none of that name.
    Output output(const std::string& name) const;

private:
    XnnpackNetwork();
    struct Graph;
    bool build(const Graph& graph, QString* error);

    struct NamedOutput {
        std::string name;
        std::vector<float> values;  // padded by XNN_EXTRA_BYTES
        std::size_t count = 0;
    };
    std::vector<float> m_weights;
    std::vector<float> m_input;  // padded by XNN_EXTRA_BYTES
    std::size_t m_inputValues = 0;
    std::vector<std::size_t> m_inputShape;
    std::vector<NamedOutput> m_outputs;
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};
