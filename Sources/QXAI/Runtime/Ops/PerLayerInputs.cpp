/*
 * Readies one slice of values per token and layer, then multiplies a layer's activated gate by its
 * slice. Normalisation rewrites the shared buffer in place, so it must run once, before the first
 * layer gates; gating then only reads it.
 */
#include "QXAI/Runtime/Ops/PerLayerInputs.h"

#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"

namespace qx::runtime {

void normalizePerLayerInputs(float* perLayer, int tokens, int layers, int width, float scale, const float* weight,
                             float eps, ThreadPool& pool) {
    pool.parallelFor(size_t(tokens) * size_t(layers), 16, [&](size_t b, size_t e) {
        float* rows = perLayer + b * size_t(width);
        for (size_t i = 0; i < (e - b) * size_t(width); ++i) rows[i] *= scale;
        rmsNorm(rows, rows, int(e - b), width, weight, 0.0f, eps);
    });
}

void gatePerLayerInput(float* g, const float* perLayer, int tokens, int layers, int layer, int width,
                       ThreadPool& pool) {
    pool.parallelFor(size_t(tokens), 16, [&](size_t b, size_t e) {
        // One layer's slices lie layers · width floats apart: with 4 layers of width 8, token 1's
        // slice for layer 2 starts at float 48.
        for (size_t t = b; t < e; ++t)
            gatedGeluTanhRange(g + t * size_t(width), perLayer + (t * size_t(layers) + size_t(layer)) * size_t(width),
                               size_t(width));
    });
}

}  // namespace qx::runtime
