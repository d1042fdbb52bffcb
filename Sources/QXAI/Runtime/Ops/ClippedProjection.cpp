#include "QXAI/Runtime/Ops/ClippedProjection.h"

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/FourBitPairs.h"
#include "QXAI/Runtime/Ops/GemmaPanels.h"
#include "QXAI/Runtime/Ops/PanelStrip.h"

#include <algorithm>
#include <vector>

namespace qx::runtime {

namespace {

// The weights of a short tile (the last of an odd width, or a panel wider than 32) gathered
// into the panel by hand, columns past the tile zero.
void gatherPanel(const uint32_t* w, int pairs, int o0, int cols, int p0, int depth, int width, uint32_t* panel) {
    for (int p = 0; p < depth; ++p) {
        uint32_t* dst = panel + size_t(p) * size_t(width);
        for (int j = 0; j < cols; ++j) dst[j] = w[size_t(o0 + j) * size_t(pairs) + size_t(p0 + p)];
        std::fill(dst + cols, dst + width, 0u);
    }
}

// bf16 weights straight into bf16 pair panels: row j of a 32-row tile becomes column j, and a
// weight pair (columns 2p, 2p + 1) is already one uint32 in the file.
void bf16Project(const std::vector<ClippedTarget>& list, const float* x, int n, ThreadPool& pool) {
    const int in = list.front().map->linear.inFeatures(), pairs = in / 2, width = kernels::panelWidth();
    constexpr int kPairs = 128;  // 256 columns deep
    const Buffer xbStore = bf16PairRows(x, n, in, pool);
    const uint32_t* xb = pairRows(xbStore);
    std::vector<std::pair<size_t, int>> tiles;  // target, first row
    for (size_t i = 0; i < list.size(); ++i)
        for (int o = 0; o < list[i].map->linear.outFeatures(); o += width) tiles.emplace_back(i, o);
    // Few tiles (a 768-wide output has 24) also split their tokens, so that every thread gets
    // several pieces and none waits long for the last one.
    const size_t wanted = size_t(pool.size()) * 4;
    const int rowBlocks =
        tiles.size() >= wanted ? 1 : std::max(1, std::min(int((wanted + tiles.size() - 1) / tiles.size()), n / 96));
    const int rowsPerBlock = (n + rowBlocks - 1) / rowBlocks;
    pool.parallelFor(tiles.size() * size_t(rowBlocks), 1, [&](size_t b, size_t e) {
        thread_local std::vector<uint32_t> panel;
        panel.resize(size_t(kPairs) * size_t(width));
        for (size_t task = b; task < e; ++task) {
            const auto& tile = tiles[task / size_t(rowBlocks)];
            const int r0 = int(task % size_t(rowBlocks)) * rowsPerBlock, rows = std::min(rowsPerBlock, n - r0);
            if (rows <= 0) continue;
            const Linear& l = list[tile.first].map->linear;
            float* y = list[tile.first].y + size_t(r0) * size_t(l.outFeatures());
            const int o0 = tile.second, out = l.outFeatures(), cols = std::min(width, out - o0);
            const auto* w = static_cast<const uint32_t*>(l.floatMatrix().data);
            zeroStrip(y + o0, rows, size_t(out), cols);
            for (int p0 = 0; p0 < pairs; p0 += kPairs) {
                const int depth = std::min(kPairs, pairs - p0);
                // A full tile transposes in registers.
                if (cols != 32 || width != 32 ||
                    !bf16RowsPanel(w + size_t(o0) * size_t(pairs) + size_t(p0), size_t(pairs), depth, panel.data()))
                    gatherPanel(w, pairs, o0, cols, p0, depth, width, panel.data());
                kernels::gemmPanelBf16(xb + size_t(r0) * size_t(pairs) + size_t(p0), pairs, rows, panel.data(), depth,
                                       cols, y + o0, out);
            }
        }
    });
}

// The same product on float panels, for machines without bf16 instructions.
void floatBf16Project(const std::vector<ClippedTarget>& list, const float* x, int n, ThreadPool& pool) {
    std::vector<FloatPanelTarget> targets;
    for (const auto& t : list) targets.push_back({t.map->linear.outFeatures(), t.y});
    floatPanelProject(targets, list.front().map->linear.inFeatures(), x, n, pool,
                      [&](size_t m, int rowBegin, int rows, int colBegin, int depth, float* panel) {
                          const Linear& l = list[m].map->linear;
                          bf16PanelF32(static_cast<const uint32_t*>(l.floatMatrix().data), l.inFeatures() / 2, rowBegin,
                                       rows, colBegin, depth, panel);
                      });
}

bool panelReady(const Linear& m, int rows) {
    return !m.isQuantized() && !m.hasBias() && m.floatMatrix().type == DType::bf16 && m.inFeatures() % 2 == 0 &&
           rows >= 4;
}

}  // namespace

void projectClipped(std::initializer_list<ClippedTarget> targets, const float* x, int n, ThreadPool& pool) {
    const bool bf16 = kernels::bf16Prefill();
    if (!bf16 && !floatPanelsSupported()) {
        for (const auto& t : targets) t.map->forward(x, n, t.y, pool);
        return;
    }
    const auto run = [&](const std::vector<ClippedTarget>& list, const float* input) {
        if (bf16)
            bf16Project(list, input, n, pool);
        else
            floatBf16Project(list, input, n, pool);
        for (const auto& t : list) t.map->clampOutput(t.y, n, pool);
    };
    std::vector<ClippedTarget> together;
    for (const auto& t : targets) {
        if (!panelReady(t.map->linear, n)) {
            t.map->forward(x, n, t.y, pool);
        } else if (t.map->clipsInput) {
            const Buffer clamped = t.map->clampedInput(x, n, pool);
            run({t}, clamped.data());
        } else {
            together.push_back(t);
        }
    }
    if (!together.empty()) run(together, x);
}

}  // namespace qx::runtime
