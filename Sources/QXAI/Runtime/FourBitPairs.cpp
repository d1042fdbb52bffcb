/*
 * Guards the bf16 unpacking kernels: the weight functions test the matrix, the CPU or the sizes
 * before calling the active kernel table, and otherwise write nothing, return false or fall back
 * to the general panel builder. bf16PairRows() makes the matching activation operand and runs
 * without such a test.
 */
#include "QXAI/Runtime/FourBitPairs.h"

#include "QXAI/Runtime/Kernels/Dispatch.h"

// The vector forms live in the AVX-512 VNNI/BF16 level's kernel table; this file checks what
// they need and calls them.
namespace qx::runtime {

namespace {
constexpr int kPanelWidth = 32;
}  // namespace

bool fourBitPairsSupported(const QuantizedMatrix& w) {
    return kernels::bf16Prefill() && w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0 && w.scaleType == DType::bf16;
}

void fourBitRowPairs(const QuantizedMatrix& w, int row, int groupBegin, int groupEnd, uint32_t* out) {
    if (fourBitPairsSupported(w)) kernels::activeTable().fourBitRowPairs(kernels::viewOf(w), row, groupBegin, groupEnd, out);
}

bool bf16RowsPanel(const uint32_t* rows, size_t ld, int pairs, uint32_t* panel) {
    if (!kernels::bf16Prefill() || pairs % 16 != 0) return false;
    kernels::activeTable().bf16RowsPanel(rows, ld, pairs, panel);
    return true;
}

Buffer bf16PairRows(const float* x, int rows, int cols, ThreadPool& pool) {
    // Two bf16 values fit in one float, hence half the count: 3 rows of 8 columns take 12 floats
    // for 24 values.
    Buffer out = BufferPool::shared().acquire(size_t(rows) * size_t(cols) / 2);
    uint16_t* halves = reinterpret_cast<uint16_t*>(out.data());
    pool.parallelFor(size_t(rows), 64, [&](size_t b, size_t e) {
        kernels::toBf16(x + b * size_t(cols), int(e - b) * cols, halves + b * size_t(cols));
    });
    return out;
}

bool fourBitPanelBf16(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                      int width) {
    // The lookup works on whole groups, so the column range must start and end on a multiple of
    // 64: colBegin 128 with depth 256 covers groups 2 to 5.
    if (fourBitPairsSupported(w) && width == kPanelWidth && rows <= width && colBegin % 64 == 0 && depth % 64 == 0) {
        kernels::activeTable().fourBitPanelBf16(kernels::viewOf(w), rowBegin, rows, colBegin, depth, panel);
        return true;
    }
    return kernels::quantizedPanelBf16(w, rowBegin, rows, colBegin, depth, panel, width);
}

}  // namespace qx::runtime
