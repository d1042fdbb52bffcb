// One weight matrix of a model: a linear layer y = x·Wᵀ (+ bias), also used as an embedding
// table (row lookup) and as a tied output head. Either float (f32, f16, bf16) or MLX
// affine-quantised: the layer is quantised exactly when "<prefix>.scales" exists; bits and
// group size are read from the tensor shapes (and must agree with the config's announcement).
//
//   auto proj = Linear::load(store, "model.layers.0.self_attn.q_proj", quantization);
//   proj->forward(x, tokens, y, pool);     // x [tokens][in] → y [tokens][out]
//
// A Linear points into the mapped weights; it is immutable and safe to share between threads.
#pragma once

#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"
#include "QXCore/Error.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qx::runtime {

// The config's "quantization" block: defaults and per-layer overrides.
struct QuantizationConfig {
    int groupSize = 64;
    int bits = 4;
    bool present = false;
};

class Linear {
public:
    static Result<Linear> load(const TensorStore& store, const std::string& prefix,
                               const QuantizationConfig& quantization);
    // A float weight of any rank read as [rows][cols] (a convolution kernel applied to
    // flattened patches); rows · cols must be its element count.
    static Result<Linear> fromFloatTensor(const TensorView& weight, int rows, int cols, const TensorView* bias);

    int inFeatures() const { return in_; }
    int outFeatures() const { return out_; }
    bool isQuantized() const { return quantized_.packed != nullptr; }
    int bits() const { return isQuantized() ? quantized_.bits : 0; }
    // The packed weights, for kernels that read them directly (packed is null when unquantised).
    const QuantizedMatrix& quantizedMatrix() const { return quantized_; }
    const FloatMatrix& floatMatrix() const { return dense_; }
    bool hasBias() const { return !bias_.empty(); }
    // Bytes one pass over the weights reads (what a decode step costs in memory traffic).
    size_t weightBytes() const { return weightBytes_; }

    // y[t][o] = Σ_i x[t][i] · W[o][i] (+ bias[o]) for t < tokens.
    void forward(const float* x, int tokens, float* y, ThreadPool& pool) const;
    // Row r of W as f32 (embedding lookup).
    void row(int r, float* out) const;

    // Several layers reading the same input (q/k/v, gate/up): for a few tokens their rows run
    // as one parallel job, so a decoding step waits at fewer barriers.
    struct Target {
        const Linear* layer;
        float* y;
    };
    static void forwardShared(std::initializer_list<Target> targets, const float* x, int tokens, ThreadPool& pool);

    // Decoding steps build their own jobs from these: the input prepared once (and shared by
    // every layer that canSharePreparation), then rows [r0, r1) of y = W·x (+ bias), y indexed
    // by row.
    void prepare(const float* x, kernels::PreparedInput& into) const;
    bool canSharePreparation(const Linear& other) const;
    void rows(const kernels::PreparedInput& in, float* y, int r0, int r1) const;
    // Rows per chunk that make a decoding job's chunk worth its hand-off (~64 KiB of weights).
    size_t rowGrain() const;

    // Lets prefill round token rows to int8 where the CPU's VNNI path is faster (see
    // kernels::int8Prefill): ~1e-3 relative error per product, so a model opts in for layers
    // whose error it accepts; others keep the bf16/f32 path.
    void allowInt8Prefill(bool allowed) { int8Prefill_ = allowed; }

private:
    void gemv(const float* x, float* y, ThreadPool& pool) const;
    void gemm(const float* x, int tokens, float* y, ThreadPool& pool) const;
    void gemmBf16(const float* x, int tokens, float* y, ThreadPool& pool) const;
    void gemmInt8(const float* x, int tokens, float* y, ThreadPool& pool) const;
    void panel(int rowBegin, int rows, int colBegin, int cols, float* out, int width) const;

    int in_ = 0;
    int out_ = 0;
    QuantizedMatrix quantized_;
    FloatMatrix dense_;
    std::vector<float> bias_;
    size_t weightBytes_ = 0;
    bool int8Prefill_ = false;
};

// A float vector (norm weights and the like) converted to f32 once at load.
Result<std::vector<float>> loadVector(const TensorStore& store, const std::string& name, int64_t expectedSize);

}  // namespace qx::runtime
