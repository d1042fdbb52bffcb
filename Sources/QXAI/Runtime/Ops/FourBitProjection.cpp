#include "QXAI/Runtime/Ops/FourBitProjection.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/FewTokenKernel.h"
#include "QXAI/Runtime/FourBitPairs.h"
#include "QXAI/Runtime/Ops/GemmaPanels.h"
#include "QXAI/Runtime/Ops/PanelStrip.h"

#include <algorithm>
#include <vector>

namespace qx::runtime {

namespace {

constexpr unsigned kFewTokenThreads = 8;

bool fourBitPanels(const Linear& l) {
    const QuantizedMatrix& w = l.quantizedMatrix();
    return kernels::bf16Prefill() && l.isQuantized() && !l.hasBias() && w.bits == 4 && w.groupSize == 64 &&
           w.cols % 64 == 0 && w.scaleType == DType::bf16;
}

// Many tokens: the matrices' 32-row tiles form one pool job (one wait instead of two per
// matrix); each tile unpacks its 4-bit rows into bf16 pair panels 256 columns deep and runs
// the panel kernel over every token.
void panelProject(const std::vector<Linear::Target>& list, const float* x, int n, ThreadPool& pool) {
    const int in = list.front().layer->inFeatures(), pairs = in / 2, width = kernels::panelWidth();
    constexpr int kDepth = 256;
    const Buffer xbStore = bf16PairRows(x, n, in, pool);
    const uint32_t* xb = pairRows(xbStore);
    std::vector<std::pair<const Linear::Target*, int>> tiles;  // matrix, first row
    for (const auto& t : list)
        for (int o = 0; o < t.layer->outFeatures(); o += width) tiles.emplace_back(&t, o);
    pool.parallelFor(tiles.size(), 1, [&](size_t b, size_t e) {
        thread_local std::vector<uint32_t> panel;
        panel.resize(size_t(kDepth / 2) * size_t(width));
        for (size_t i = b; i < e; ++i) {
            const Linear& l = *tiles[i].first->layer;
            const int o0 = tiles[i].second, out = l.outFeatures(), cols = std::min(width, out - o0);
            float* y = tiles[i].first->y;
            zeroStrip(y + o0, n, size_t(out), cols);
            for (int k0 = 0; k0 < in; k0 += kDepth) {
                const int depth = std::min(kDepth, in - k0);
                fourBitPanelBf16(l.quantizedMatrix(), o0, cols, k0, depth, panel.data(), width);
                kernels::gemmPanelBf16(xb + k0 / 2, pairs, n, panel.data(), depth / 2, cols, y + o0, out);
            }
        }
    });
}

// Without bf16 instructions: float panels of the 4-bit matrices, unpacked sixteen rows at a
// time (any number of tokens; a query reads each weight once, a batch shares every panel among
// up to 512 tokens).
bool floatPanels(const std::vector<Linear::Target>& list, int in) {
    return std::all_of(list.begin(), list.end(), [&](const Linear::Target& t) {
        return t.layer->isQuantized() && !t.layer->hasBias() && t.layer->inFeatures() == in &&
               fourBitFloatPanels(t.layer->quantizedMatrix());
    });
}

void floatProject(const std::vector<Linear::Target>& list, const float* x, int n, ThreadPool& pool) {
    std::vector<FloatPanelTarget> targets;
    for (const auto& t : list) targets.push_back({t.layer->outFeatures(), t.y});
    floatPanelProject(
        targets, list.front().layer->inFeatures(), x, n, pool,
        [&](size_t m, int rowBegin, int rows, int colBegin, int depth, float* panel) {
            fourBitPanelF32(list[m].layer->quantizedMatrix(), rowBegin, rows, colBegin, depth, panel);
        },
        n <= kFewTokenRows ? kFewTokenThreads : 0);
}

// One pool job over the rows of all the matrices in `list`, stacked: `rowsOf(t, begin, end)` fills
// rows [begin, end) of target t. Short products: a team of eight waits less on a preempted thread
// at the end of each one (measured on a busy machine: a few times faster than the whole pool).
template <typename RowsOf>
void acrossStackedRows(const std::vector<Linear::Target>& list, ThreadPool& pool, RowsOf rowsOf) {
    size_t rows = 0;
    for (const auto& t : list) rows += size_t(t.layer->outFeatures());
    pool.parallelFor(
        rows, 16,
        [&](size_t b, size_t e) {
            size_t base = 0;
            for (const auto& t : list) {
                const size_t end = base + size_t(t.layer->outFeatures());
                if (std::max(b, base) < std::min(e, end))
                    rowsOf(t, int(std::max(b, base) - base), int(std::min(e, end) - base));
                base = end;
            }
        },
        kFewTokenThreads);
}

// A few tokens without bf16 instructions: table-unpacked weight rows times up to eight tokens,
// one pool job over the rows of all the matrices.
void floatFewProject(const std::vector<Linear::Target>& list, const float* x, int n, ThreadPool& pool) {
    thread_local std::vector<float> prepared;
    prepareFewFloatTokens(x, n, list.front().layer->inFeatures(), prepared);
    const float* ready = prepared.data();
    acrossStackedRows(list, pool, [&](const Linear::Target& t, int begin, int end) {
        fourBitFewTokenRows(t.layer->quantizedMatrix(), ready, n, t.y, t.layer->outFeatures(), begin, end);
    });
}

}  // namespace

void projectFourBit(std::initializer_list<Linear::Target> targets, const float* x, int n, ThreadPool& pool) {
    const int in = targets.begin()->layer->inFeatures();
    bool few = n <= kFewTokenRows, panels = true;
    for (const auto& t : targets) {
        few = few && t.layer->isQuantized() && !t.layer->hasBias() && t.layer->inFeatures() == in &&
              fewTokenSupported(t.layer->quantizedMatrix());
        panels = panels && t.layer->inFeatures() == in && fourBitPanels(*t.layer);
    }
    const std::vector<Linear::Target> list(targets);
    if (!few) {
        if (panels) return panelProject(list, x, n, pool);
        if (floatPanels(list, in))
            return n <= kFewTokenRows ? floatFewProject(list, x, n, pool) : floatProject(list, x, n, pool);
        for (const auto& t : list) t.layer->forward(x, n, t.y, pool);
        return;
    }
    thread_local FewTokenInput prepared;
    prepareFewTokenInput(x, n, in, prepared);
    const FewTokenInput& ready = prepared;
    acrossStackedRows(list, pool, [&](const Linear::Target& t, int begin, int end) {
        fewTokenGemv(t.layer->quantizedMatrix(), ready, t.y, t.layer->outFeatures(), begin, end);
    });
}

}  // namespace qx::runtime
