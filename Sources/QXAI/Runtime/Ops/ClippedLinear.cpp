/*
 * Loads a linear map with optional clamps on either side and runs it. The loader sets a clip flag
 * for each side that has a stored bound, and forward reads only the flags, so a map without bounds
 * runs its plain product with no copy. The two clamp steps are separate methods so that a caller
 * with its own product kernel can wrap them around it.
 */
#include "QXAI/Runtime/Ops/ClippedLinear.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Weights/BlockWeights.h"

#include <algorithm>
#include <cmath>

namespace qx::runtime {

namespace {

// Thousands of patch rows: spread over the pool, or the caller alone holds up every thread.
void clampRows(const float* x, float* out, int rows, int width, float lo, float hi, ThreadPool& pool) {
    // b and e count rows, so both are scaled by width. Each element is read before its own slot is
    // written, which lets clampOutput pass y as source and destination.
    pool.parallelFor(size_t(rows), 64, [&](size_t b, size_t e) {
        for (size_t i = b * size_t(width); i < e * size_t(width); ++i) out[i] = std::clamp(x[i], lo, hi);
    });
}

}  // namespace

void ClippedLinear::forward(const float* x, int rows, float* y, ThreadPool& pool) const {
    // Declared outside the if: x points into this buffer until the product is done.
    Buffer clamped;
    if (clipsInput) {
        clamped = clampedInput(x, rows, pool);
        x = clamped.data();
    }
    linear.forward(x, rows, y, pool);
    clampOutput(y, rows, pool);
}

Buffer ClippedLinear::clampedInput(const float* x, int rows, ThreadPool& pool) const {
    Buffer clamped = BufferPool::shared().acquire(size_t(rows) * size_t(linear.inFeatures()));
    clampRows(x, clamped.data(), rows, linear.inFeatures(), inMin, inMax, pool);
    return clamped;
}

void ClippedLinear::clampOutput(float* y, int rows, ThreadPool& pool) const {
    if (clipsOutput) clampRows(y, y, rows, linear.outFeatures(), outMin, outMax, pool);
}

Status loadClippedLinear(TensorLedger& ledger, const ModelFolder& f, const std::string& name, int in, int out,
                         bool clipped, ClippedLinear& into) {
    const auto& store = f.tensors();
    // Only the weights move under ".linear"; the bounds below are looked up beside `name` in both
    // layouts.
    const std::string base = store.contains(name + ".linear.weight") ? name + ".linear" : name;
    if (auto s = take(Linear::load(store, base, f.quantization()), into.linear); !s) return s.error();
    if (into.linear.inFeatures() != in || into.linear.outFeatures() != out)
        return Error("Pesi del modello non validi: " + name);
    ledger.recordLinear(store, base, into.linear);
    if (!clipped) return {};
    const struct {
        const char* key;
        float& into;
        bool& flag;
    } bounds[] = {{".input_min", into.inMin, into.clipsInput},
                  {".input_max", into.inMax, into.clipsInput},
                  {".output_min", into.outMin, into.clipsOutput},
                  {".output_max", into.outMax, into.clipsOutput}};
    // One stored bound is enough to switch its side on, the other keeping its infinity: with only
    // .output_max = 6, outputs are clamped to [-inf, 6].
    for (const auto& b : bounds) {
        const TensorView* t = store.find(name + b.key);
        if (!t) continue;
        // NaN compares false with everything, so as a bound it would clip nothing without a sign.
        if (!isFloat(t->dtype) || t->elementCount() != 1 || std::isnan(floatAt(*t, 0)))
            return Error("Pesi del modello non validi: " + name + b.key);
        b.into = floatAt(*t, 0);
        b.flag = true;
        ledger.names.push_back(name + b.key);
    }
    return {};
}

}  // namespace qx::runtime
