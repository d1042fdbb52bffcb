/*
 * Holds one weight matrix, quantized or float, and multiplies token rows by it. Loading checks the
 * tensor shapes and keeps pointers to the weight bytes, while the bias becomes a float vector of
 * its own. Up to three tokens go through matrix-vector products split by output row; more go
 * through gemm, which picks an int8, bf16 or f32 panel path. The products leave the bias out, and
 * forward, forwardShared and rows each add it once at the end. forwardShared also merges several
 * layers reading the same input into one pool job per token.
 */
#include "QXAI/Runtime/Ops/Linear.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

namespace qx::runtime {

namespace {

Error malformed(const std::string& name) {
    return Error("Pesi del modello non validi: " + name);
}

// Prefill works on blocks of this many input columns: a 32-wide f32 panel of 256 rows is
// 32 KiB, which stays in L1/L2 while every token row of the chunk streams past it.
constexpr int kDepthBlock = 256;
}  // namespace

// The presence of a `.scales` tensor decides between quantized and float weights. Every mismatch
// in rank, type or shape returns an error before the layer is usable, so the kernels can rely on
// the sizes stored here.
Result<Linear> Linear::load(const TensorStore& store, const std::string& prefix,
                            const QuantizationConfig& quantization) {
    const TensorView* weight = store.find(prefix + ".weight");
    if (!weight || weight->rank() != 2) return malformed(prefix + ".weight");
    Linear layer;
    const TensorView* scales = store.find(prefix + ".scales");
    if (scales) {
        const TensorView* biases = store.find(prefix + ".biases");
        if (!biases || weight->dtype != DType::u32 || scales->rank() != 2 || biases->shape != scales->shape ||
            !isFloat(scales->dtype) || biases->dtype != scales->dtype)
            return malformed(prefix);
        const int64_t rows = weight->dim(0), words = weight->dim(1), groups = scales->dim(1);
        if (scales->dim(0) != rows || groups <= 0) return malformed(prefix);
        // in = groups · groupSize and words · 32 = in · bits: the config announces the group
        // size, the shapes then fix the bit width.
        int groupSize = quantization.groupSize;
        // With 18 groups of 64 and 144 words a row, in is 1152 and the width is 144 · 32 / 1152 =
        // 4 bits.
        int64_t in = groups * groupSize;
        if ((words * 32) % in != 0) {
            // Per-layer overrides may change the group size; find the one consistent with the shapes.
            for (int candidate : {32, 64, 128}) {
                // Takes the first size that gives a whole width of at most 8 bits. A row with one
                // group and 3 words has 96 bits, which 64 columns do not divide, while 32 columns
                // give 3 bits.
                if ((words * 32) % (groups * candidate) == 0 && (words * 32) / (groups * candidate) <= 8) {
                    groupSize = candidate;
                    in = groups * candidate;
                    break;
                }
            }
        }
        // Sizes are stored as int below, so a larger column count is refused before the casts.
        if (in > INT32_MAX) return malformed(prefix);
        const int64_t bits = (words * 32) / in;
        // The division is checked again because the search above may have found no fitting size,
        // leaving the announced one in place.
        if ((words * 32) % in != 0 || !(bits == 2 || bits == 3 || bits == 4 || bits == 5 || bits == 6 || bits == 8))
            return malformed(prefix);
        layer.in_ = int(in);
        layer.out_ = int(rows);
        // These are pointers into the tensors' bytes, not copies, so that memory must outlive the
        // layer.
        layer.quantized_ = QuantizedMatrix{reinterpret_cast<const uint32_t*>(weight->data),
                                           scales->data,
                                           biases->data,
                                           scales->dtype,
                                           int(rows),
                                           int(in),
                                           int(bits),
                                           groupSize};
        // The byte total later sets how many rows make a worthwhile chunk for the pool.
        layer.weightBytes_ = weight->byteCount + scales->byteCount + biases->byteCount;
    } else {
        if (!isFloat(weight->dtype)) return malformed(prefix + ".weight");
        layer.out_ = int(weight->dim(0));
        layer.in_ = int(weight->dim(1));
        layer.dense_ = FloatMatrix{weight->data, weight->dtype, layer.out_, layer.in_};
        layer.weightBytes_ = weight->byteCount;
    }
    if (const TensorView* bias = store.find(prefix + ".bias")) {
        if (bias->elementCount() != layer.out_ || !isFloat(bias->dtype)) return malformed(prefix + ".bias");
        layer.bias_ = toFloatVector(*bias);
    }
    return layer;
}

// The caller supplies the shape, so only the element count has to match, not the tensor's rank.
// The product is taken in 64 bits to keep rows · cols from overflowing.
Result<Linear> Linear::fromFloatTensor(const TensorView& weight, int rows, int cols, const TensorView* bias) {
    if (!isFloat(weight.dtype) || rows <= 0 || cols <= 0 || weight.elementCount() != int64_t(rows) * cols)
        return Error("Pesi del modello non validi");
    Linear layer;
    layer.out_ = rows;
    layer.in_ = cols;
    layer.dense_ = FloatMatrix{weight.data, weight.dtype, rows, cols};
    layer.weightBytes_ = weight.byteCount;
    if (bias) {
        if (bias->elementCount() != rows || !isFloat(bias->dtype)) return Error("Pesi del modello non validi");
        layer.bias_ = toFloatVector(*bias);
    }
    return layer;
}

void Linear::row(int r, float* out) const {
    if (isQuantized())
        kernels::dequantizeRow(quantized_, r, 0, in_, out);
    else
        kernels::floatRow(dense_, r, 0, in_, out);
}

// y must not overlap x, because output rows are written while other rows still read the input.
// Both branches overwrite y with the bare product, and the bias follows once for all tokens.
void Linear::forward(const float* x, int tokens, float* y, ThreadPool& pool) const {
    // A handful of rows is cheaper as repeated matrix-vector products than as unpacked panels.
    if (tokens < 4) {
        for (int t = 0; t < tokens; ++t) gemv(x + size_t(t) * size_t(in_), y + size_t(t) * size_t(out_), pool);
    } else {
        gemm(x, tokens, y, pool);
    }
    if (!bias_.empty())
        for (int t = 0; t < tokens; ++t)
            for (int o = 0; o < out_; ++o) y[size_t(t) * size_t(out_) + size_t(o)] += bias_[size_t(o)];
}

// For float weights only the pointer is stored, so x must stay alive and unchanged for as long as
// `into` is used.
void Linear::prepare(const float* x, kernels::PreparedInput& into) const {
    if (isQuantized())
        kernels::prepareInput(quantized_, x, into);
    else
        into.x = x;
}

// Prepared quantized input depends on the bit width, group size and scale type, so all three must
// agree. Float layers use x as it is and need only the same input width.
bool Linear::canSharePreparation(const Linear& other) const {
    if (in_ != other.in_ || isQuantized() != other.isQuantized()) return false;
    if (!isQuantized()) return true;
    return quantized_.bits == other.quantized_.bits && quantized_.groupSize == other.quantized_.groupSize &&
           quantized_.scaleType == other.quantized_.scaleType;
}

// Writes y[r0] to y[r1 − 1], indexed by absolute row, and adds the bias itself. Callers can split
// the output into disjoint row ranges but must not add the bias again.
void Linear::rows(const kernels::PreparedInput& in, float* y, int r0, int r1) const {
    if (isQuantized())
        kernels::quantizedGemv(quantized_, in, y, r0, r1);
    else
        kernels::floatGemv(dense_, in.x, y, r0, r1);
    if (!bias_.empty())
        for (int r = r0; r < r1; ++r) y[r] += bias_[size_t(r)];
}

size_t Linear::rowGrain() const {
    // Rows of 1024 bytes give chunks of 64 rows; rows of 8192 bytes would give 8, which the floor
    // raises to 16. The inner maxima prevent division by zero for empty or tiny layers.
    return std::max<size_t>(16, size_t(65536) / std::max<size_t>(1, weightBytes_ / size_t(std::max(1, out_))));
}

void Linear::forwardShared(std::initializer_list<Target> targets, const float* x, int tokens, ThreadPool& pool) {
    // At least one target is required, as the first one supplies the input width.
    const int in = targets.begin()->layer->in_;
    bool shared = tokens < 4;
    for (const Target& t : targets) shared = shared && t.layer->in_ == in;
    // With four or more tokens, or differing input widths, each layer runs its own forward, which
    // adds its own bias.
    if (!shared) {
        for (const Target& t : targets) t.layer->forward(x, tokens, t.y, pool);
        return;
    }
    const std::span<const Target> list(targets.begin(), targets.size());  // no copy: a decoding step calls this often
    // Kept per thread so that repeated calls reuse the buffers' capacity instead of allocating for
    // each step.
    thread_local std::vector<kernels::PreparedInput> prepared;
    prepared.resize(list.size());
    size_t totalRows = 0, totalBytes = 0;
    for (const Target& t : list) {
        totalRows += size_t(t.layer->out_);
        totalBytes += t.layer->weightBytes_;
    }
    // The chunk size comes from the average bytes per row over all targets, since one chunk may
    // span several layers.
    const size_t grain =
        std::max<size_t>(16, size_t(65536) / std::max<size_t>(1, totalBytes / std::max<size_t>(1, totalRows)));
    for (int token = 0; token < tokens; ++token) {
        const float* xt = x + size_t(token) * size_t(in);
        // Each distinct input layout is prepared once; layers that read it the same way share it.
        thread_local std::vector<size_t> sourceOf;
        sourceOf.resize(list.size());
        std::vector<size_t>& source = sourceOf;  // the caller's, also inside the workers' chunks
        for (size_t i = 0; i < list.size(); ++i) {
            source[i] = i;
            // If layers 0 and 2 read the input alike and layer 1 does not, source becomes {0, 1,
            // 0} and only layers 0 and 1 prepare it. The first match is always a layer that
            // prepared its own.
            for (size_t j = 0; j < i; ++j)
                if (list[j].layer->canSharePreparation(*list[i].layer)) {
                    source[i] = j;
                    break;
                }
            if (source[i] == i) list[i].layer->prepare(xt, prepared[i]);
        }
        // A lambda does not capture thread_local variables: naming `prepared` inside a worker
        // would reach that worker's own vector. The reference binds the caller's.
        const std::vector<kernels::PreparedInput>& ready = prepared;
        pool.parallelFor(
            totalRows, grain,
            [&](size_t b, size_t e) {
                // All layers' rows form one range. With layers of 100 and 60 rows, the chunk [80,
                // 128) covers rows 80 to 99 of the first and 0 to 27 of the second.
                size_t base = 0;
                for (size_t i = 0; i < list.size() && base < e; ++i) {
                    const Linear& L = *list[i].layer;
                    const size_t end = base + size_t(L.out_);
                    const size_t from = std::max(b, base), to = std::min(e, end);
                    if (from < to) {
                        float* y = list[i].y + size_t(token) * size_t(L.out_);
                        if (L.isQuantized())
                            kernels::quantizedGemv(L.quantized_, ready[source[i]], y, int(from - base), int(to - base));
                        else
                            kernels::floatGemv(L.dense_, xt, y, int(from - base), int(to - base));
                    }
                    base = end;
                }
            },
            ThreadPool::decodeThreads());
    }
    // Added after the pool jobs, because the kernels called above write only the bare products.
    for (const Target& t : list)
        if (!t.layer->bias_.empty())
            for (int token = 0; token < tokens; ++token)
                for (int o = 0; o < t.layer->out_; ++o)
                    t.y[size_t(token) * size_t(t.layer->out_) + size_t(o)] += t.layer->bias_[size_t(o)];
}

// Computes a single token's product without the bias, splitting the output rows over the pool.
void Linear::gemv(const float* x, float* y, ThreadPool& pool) const {
    // Rows per chunk: enough work (≥ ~64 KiB of weights) to outweigh the hand-off.
    const size_t grain =
        std::max<size_t>(16, size_t(65536) / std::max<size_t>(1, weightBytes_ / size_t(std::max(1, out_))));
    if (isQuantized()) {
        thread_local kernels::PreparedInput prepared;
        kernels::prepareInput(quantized_, x, prepared);
        // As in forwardShared, the reference makes the workers read the caller's prepared input
        // and not their own thread_local one.
        const kernels::PreparedInput& in = prepared;
        pool.parallelFor(
            size_t(out_), grain, [&](size_t b, size_t e) { kernels::quantizedGemv(quantized_, in, y, int(b), int(e)); },
            ThreadPool::decodeThreads());
    } else {
        pool.parallelFor(
            size_t(out_), grain, [&](size_t b, size_t e) { kernels::floatGemv(dense_, x, y, int(b), int(e)); },
            ThreadPool::decodeThreads());
    }
}

// Writes the block transposed: weight row rowBegin + j becomes column j, so out[k · width + j]
// holds the weight at input column colBegin + k. Each row is first expanded to f32 in a buffer,
// then scattered with stride `width`.
void Linear::panel(int rowBegin, int rows, int colBegin, int cols, float* out, int width) const {
    thread_local std::vector<float> rowBuffer;
    rowBuffer.resize(size_t(cols));
    for (int j = 0; j < rows; ++j) {
        if (isQuantized())
            kernels::dequantizeRow(quantized_, rowBegin + j, colBegin, cols, rowBuffer.data());
        else
            kernels::floatRow(dense_, rowBegin + j, colBegin, cols, rowBuffer.data());
        for (int k = 0; k < cols; ++k) out[size_t(k) * size_t(width) + size_t(j)] = rowBuffer[size_t(k)];
    }
    // A short last tile leaves unused columns, which are zeroed because the reused buffer may hold
    // weights of an earlier tile.
    for (int j = rows; j < width; ++j)
        for (int k = 0; k < cols; ++k) out[size_t(k) * size_t(width) + size_t(j)] = 0.0f;
}

// Tries the int8 path first, then bf16, then plain f32. All three fill y without the bias, which
// forward adds afterwards.
void Linear::gemm(const float* x, int tokens, float* y, ThreadPool& pool) const {
    // The int8 path is limited to one storage format and to whole groups of 64 columns, as its
    // scales and biases are laid out per group.
    if (int8Prefill_ && isQuantized() && quantized_.bits == 4 && quantized_.groupSize == 64 &&
        quantized_.scaleType == DType::bf16 && in_ % 64 == 0 && kernels::int8Prefill())
        return gemmInt8(x, tokens, y, pool);
    // The bf16 kernel consumes input columns two at a time, so an odd width falls through to the
    // f32 path.
    if (kernels::bf16Prefill() && in_ % 2 == 0) return gemmBf16(x, tokens, y, pool);
    const int width = kernels::panelWidth();
    // Rounded up: 100 outputs at a width of 32 make 4 tiles, the last holding 4 rows.
    const int tiles = (out_ + width - 1) / width;
    pool.parallelFor(size_t(tiles), 1, [&](size_t b, size_t e) {
        thread_local std::vector<float> panelBuffer;
        panelBuffer.resize(size_t(kDepthBlock) * size_t(width));
        for (size_t tile = b; tile < e; ++tile) {
            const int o0 = int(tile) * width;
            const int cols = std::min(width, out_ - o0);
            // The strip starts at zero because every depth block below adds its share to it. A
            // task touches only its own output columns, so tiles need no locking.
            for (int t = 0; t < tokens; ++t)
                std::memset(y + size_t(t) * size_t(out_) + size_t(o0), 0, sizeof(float) * size_t(cols));
            for (int k0 = 0; k0 < in_; k0 += kDepthBlock) {
                const int depth = std::min(kDepthBlock, in_ - k0);
                panel(o0, cols, k0, depth, panelBuffer.data(), width);
                // x advances by k0 columns but keeps the full row stride in_, so each token row is
                // read in slices of kDepthBlock.
                kernels::gemmPanel(x + k0, in_, tokens, panelBuffer.data(), depth, cols, y + o0, out_);
            }
        }
    });
}

// Same tiling as the f32 path, but tokens and weights are both held as bf16 pairs, one uint32 for
// two neighbouring columns. The caller guarantees an even in_.
void Linear::gemmBf16(const float* x, int tokens, float* y, ThreadPool& pool) const {
    const int width = kernels::panelWidth();
    const int pairs = in_ / 2;
    // The token rows as bf16 pairs, once per call, shared by every tile.
    std::vector<uint32_t> xb(size_t(tokens) * size_t(pairs));
    pool.parallelFor(size_t(tokens), 4, [&](size_t b, size_t e) {
        for (size_t t = b; t < e; ++t)
            kernels::toBf16(x + t * size_t(in_), in_, reinterpret_cast<uint16_t*>(xb.data() + t * size_t(pairs)));
    });
    const int tiles = (out_ + width - 1) / width;
    constexpr int kPairBlock = kDepthBlock / 2;
    // A tile is a millisecond or more of work, and a few tiles per thread leave whole tiles of
    // imbalance when a thread is preempted: every thread claims one tile at a time instead.
    std::atomic<size_t> nextTile{0};
    // One index is issued per thread and then ignored; the work is handed out by the shared
    // counter instead.
    pool.parallelFor(size_t(pool.size()), 1, [&](size_t, size_t) {
        thread_local std::vector<float> rowBuffer;
        thread_local std::vector<uint32_t> rowPairs, panelBuffer;
        rowBuffer.resize(size_t(kDepthBlock));
        rowPairs.resize(size_t(kPairBlock));
        panelBuffer.resize(size_t(kPairBlock) * size_t(width));
        // fetch_add returns a different number to each caller, so every tile is taken by exactly
        // one thread, however many times this body runs.
        for (size_t tile = nextTile.fetch_add(1); tile < size_t(tiles); tile = nextTile.fetch_add(1)) {
            const int o0 = int(tile) * width;
            const int cols = std::min(width, out_ - o0);
            for (int t = 0; t < tokens; ++t)
                std::memset(y + size_t(t) * size_t(out_) + size_t(o0), 0, sizeof(float) * size_t(cols));
            // With in_ = 600 the depths are 256, 256 and 88. Each is even, so k0 / 2 is a whole
            // pair offset and the last block starts at pair 256 with 44 pairs.
            for (int k0 = 0; k0 < in_; k0 += kDepthBlock) {
                const int depth = std::min(kDepthBlock, in_ - k0);
                const int blockPairs = depth / 2;
                // A false result means the kernel did not build the panel, and the generic
                // conversion at the end of the loop does it instead.
                if (isQuantized() &&
                    kernels::quantizedPanelBf16(quantized_, o0, cols, k0, depth, panelBuffer.data(), width)) {
                    kernels::gemmPanelBf16(xb.data() + k0 / 2, pairs, tokens, panelBuffer.data(), blockPairs, cols,
                                           y + o0, out_);
                    continue;
                }
                if (!isQuantized() && dense_.type == DType::bf16) {
                    // bf16 weights already hold the pairs: copy them across, no conversion.
                    const uint8_t* base = static_cast<const uint8_t*>(dense_.data);
                    for (int j = 0; j < width; ++j) {
                        // Offsets are in bytes, two per bf16 value, so pair p begins 4p bytes into
                        // the slice.
                        const uint8_t* row = base + (size_t(o0 + j) * size_t(in_) + size_t(k0)) * 2;
                        for (int p = 0; p < blockPairs; ++p) {
                            uint32_t pair = 0;
                            // memcpy reads the four bytes at any alignment; columns past the last
                            // real row keep the zero set above.
                            if (j < cols) std::memcpy(&pair, row + 4 * size_t(p), 4);
                            panelBuffer[size_t(p) * size_t(width) + size_t(j)] = pair;
                        }
                    }
                    kernels::gemmPanelBf16(xb.data() + k0 / 2, pairs, tokens, panelBuffer.data(), blockPairs, cols,
                                           y + o0, out_);
                    continue;
                }
                // Row j of the tile becomes column j of the panel: a bf16 pair (columns 2p,
                // 2p+1) is one uint32 in natural bf16 order.
                for (int j = 0; j < width; ++j) {
                    if (j < cols) {
                        if (isQuantized())
                            kernels::dequantizeRow(quantized_, o0 + j, k0, depth, rowBuffer.data());
                        else
                            kernels::floatRow(dense_, o0 + j, k0, depth, rowBuffer.data());
                        // Remaining formats go through f32 and are converted to bf16 here, one
                        // weight row at a time.
                        kernels::toBf16(rowBuffer.data(), depth, reinterpret_cast<uint16_t*>(rowPairs.data()));
                        for (int p = 0; p < blockPairs; ++p)
                            panelBuffer[size_t(p) * size_t(width) + size_t(j)] = rowPairs[size_t(p)];
                    } else {
                        // Zero pairs overwrite what a previous, fuller tile may have left in the
                        // thread's buffer.
                        for (int p = 0; p < blockPairs; ++p) panelBuffer[size_t(p) * size_t(width) + size_t(j)] = 0u;
                    }
                }
                kernels::gemmPanelBf16(xb.data() + k0 / 2, pairs, tokens, panelBuffer.data(), blockPairs, cols, y + o0,
                                       out_);
            }
        }
    });
}

// Relies on the format checks in gemm: 4-bit weights in groups of 64 with in_ a multiple of 64.
// Tokens are rounded in a separate job that finishes before any tile reads them.
void Linear::gemmInt8(const float* x, int tokens, float* y, ThreadPool& pool) const {
    // The token rows rounded to int8 once per call, shared by every tile.
    kernels::Int8Rows rows;
    rows.resize(tokens, in_);
    pool.parallelFor(size_t(tokens), 4, [&](size_t b, size_t e) { rows.prepare(x, int(b), int(e)); });
    constexpr int width = kernels::kInt8PanelWidth;
    const int tiles = (out_ + width - 1) / width;
    // Each thread claims one tile at a time (a tile is a whole-depth panel, milliseconds of work).
    std::atomic<size_t> nextTile{0};
    pool.parallelFor(size_t(pool.size()), 1, [&](size_t, size_t) {
        thread_local std::vector<uint32_t> words;
        thread_local std::vector<float> scales, biases;
        // Eight 4-bit weights fit in a word, and each group of 64 has one scale and one bias. For
        // in_ = 2048 that is 256 words, 32 scales and 32 biases for each row of the tile.
        words.resize(size_t(in_ / 8) * width);
        scales.resize(size_t(in_ / 64) * width);
        biases.resize(scales.size());
        for (size_t tile = nextTile.fetch_add(1); tile < size_t(tiles); tile = nextTile.fetch_add(1)) {
            const int o0 = int(tile) * width;
            const int cols = std::min(width, out_ - o0);
            kernels::quantizedPanelInt8(quantized_, o0, cols, words.data(), scales.data(), biases.data());
            // The panel spans all input columns, so a single call finishes the tile; there are no
            // depth blocks to sum and no strip to clear beforehand.
            kernels::gemmPanelInt8(rows, 0, tokens, words.data(), scales.data(), biases.data(), cols, y + o0, out_);
        }
    });
}

// A negative expectedSize skips the length check. A missing tensor, a non-float type or a wrong
// length returns an error carrying the tensor's name.
Result<std::vector<float>> loadVector(const TensorStore& store, const std::string& name, int64_t expectedSize) {
    const TensorView* t = store.find(name);
    if (!t || !isFloat(t->dtype) || (expectedSize >= 0 && t->elementCount() != expectedSize)) return malformed(name);
    return toFloatVector(*t);
}

}  // namespace qx::runtime
