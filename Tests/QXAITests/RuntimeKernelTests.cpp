// Safetensors loading, the thread pool and the matrix kernels on every instruction set this
// CPU offers, against plain double-precision sums.
#include "QXAI/Runtime/FourBitPairs.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Ops/Linear.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"
#include "RuntimeTestSupport.h"
#include "TinyModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace qx::runtime;

namespace {

// Compares enumerators with >=, so it relies on Isa being declared from weakest to strongest.
// Scalar is put in unconditionally, so a loop over this list has at least one pass on any CPU, and
// the strongest set available comes last.
std::vector<kernels::Isa> availableIsas() {
    std::vector<kernels::Isa> out{kernels::Isa::scalar};
    if (kernels::bestIsa() >= kernels::Isa::avx2) out.push_back(kernels::Isa::avx2);
    if (kernels::bestIsa() >= kernels::Isa::avx512) out.push_back(kernels::Isa::avx512);
    if (kernels::bestIsa() >= kernels::Isa::avx512vnni) out.push_back(kernels::Isa::avx512vnni);
    return out;
}

// What the bf16 prefill kernels see of a value.
float viaBf16(float v) {
    // Rounds a float to bf16 and widens it again. The reference sums run their operands through it
    // wherever the kernel under test takes bf16, so that the comparison measures the kernel's
    // arithmetic and not the rounding of its input.
    return bf16ToFloat(floatToBf16(v));
}

// The forced instruction set outlives the test that forced it, so each test that calls forceIsa
// holds one of these. Its destructor also runs when a failing ASSERT returns early. It goes back
// to the best set, not to whatever was in force before.
struct IsaGuard {
    ~IsaGuard() { kernels::forceIsa(kernels::bestIsa()); }
};

// Builds a safetensors image by hand, so that a header can say things the real writer would not:
// an 8-byte length, the header text, then bodyBytes zero bytes of data.
std::string rawFile(const std::string& header, size_t bodyBytes) {
    std::string s(8, '\0');
    const uint64_t n = header.size();
    // The length is little-endian, lowest byte first: a header of 300 bytes (0x12C) gives 2C 01
    // and six zero bytes.
    for (int i = 0; i < 8; ++i) s[size_t(i)] = char((n >> (8 * i)) & 0xff);
    return s + header + std::string(bodyBytes, '\0');
}

// Round trip through a real file: the fill callbacks put raw bytes into the data region, and
// openFolder has to find them again under the right name, shape and dtype. The values are exact in
// their storage type, so plain equality holds.
TEST(SafeTensors, WritesAndMapsTensorsWithTheirShapes) {
    qxtest::TempFolder dir;
    std::vector<float> values{1.5f, -2.0f, 3.25f, 0.0f, 7.0f, -0.5f};
    std::vector<uint16_t> halves{floatToBf16(1.0f), floatToBf16(-3.5f)};
    // The callbacks capture the vectors by reference and get the byte count of their tensor as n:
    // 6 floats make 24 bytes for "a.weight", 2 halves make 4 for "b". Both vectors must therefore
    // live until writeSafetensors returns.
    ASSERT_TRUE(writeSafetensors(
        dir.path() / "model.safetensors",
        {{"a.weight", DType::f32, {2, 3}, [&](uint8_t* d, size_t n) { std::memcpy(d, values.data(), n); }},
         {"b", DType::bf16, {2}, [&](uint8_t* d, size_t n) { std::memcpy(d, halves.data(), n); }}}));
    auto store = TensorStore::openFolder(dir.path());
    ASSERT_TRUE(store) << store.error().message;
    const TensorView* a = store->find("a.weight");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(toFloatVector(*a), values);
    EXPECT_EQ(toFloatVector(*store->find("b")), (std::vector<float>{1.0f, -3.5f}));
    // An unknown name is an ordinary outcome reported as a null pointer, not as an error.
    EXPECT_EQ(store->find("missing"), nullptr);
}

TEST(SafeTensors, RefusesMalformedFiles) {
    // Some of these shapes pass a naive size check. 2^32 * 2^32 * 16 is 2^68, which wraps to 0 in
    // 64 bits and then equals the empty byte range. The F64 shape has 2^61 elements, which still
    // fit, and only the step to bytes, times 8, reaches 2^64 and wraps. The shapes with a leading
    // 0 have a true product of 0, so just a check on each single dimension can refuse them.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"shorter than the length field", std::string(5, '\0')},
        {"header longer than the file", rawFile("{}", 0).substr(0, 9)},
        {"header not JSON", rawFile("{not json", 0)},
        {"offsets past the end", rawFile(R"({"t":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 8)},
        {"byte count not matching the shape", rawFile(R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8)},
        {"reversed offsets", rawFile(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8)},
        {"unknown dtype", rawFile(R"({"t":{"dtype":"Q7","shape":[1],"data_offsets":[0,1]}})", 8)},
        {"negative dimension", rawFile(R"({"t":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 8)},
        {"overflowing shape",
         rawFile(R"({"t":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,0]}})", 8)},
        {"8-byte elements wrapping the byte count",
         rawFile(R"({"t":{"dtype":"F64","shape":[1073741824,1073741824,2],"data_offsets":[0,0]}})", 8)},
        {"dimension at 2^63",
         rawFile(R"({"t":{"dtype":"F32","shape":[0,9223372036854775808],"data_offsets":[0,0]}})", 8)},
        {"dimension past int", rawFile(R"({"t":{"dtype":"U8","shape":[0,4294967296],"data_offsets":[0,0]}})", 8)},
        {"overlapping tensors", rawFile(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                                        R"("u":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                                        16)},
        {"a name given twice", rawFile(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},)"
                                       R"("t":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                                       8)},
    };
    for (const auto& c : cases) {
        // Parses from memory with the exact size of the string. In the second case the length
        // field says 2 while one header byte is left, so the parser has to compare against this
        // size before it reads the header.
        auto parsed = parseSafetensors(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_FALSE(parsed) << c.what;
    }
}

// With several shards, the index's weight_map says which file holds which tensor. The test opens a
// good folder first and then rewrites single files in it, so each later refusal comes from the
// change just made.
TEST(SafeTensors, OpensShardsListedInTheIndexAndRefusesPathsOutsideTheFolder) {
    qxtest::TempFolder dir;
    float one = 1.0f, two = 2.0f;
    ASSERT_TRUE(writeSafetensors(dir.path() / "model-00001-of-00002.safetensors",
                                 {{"x", DType::f32, {1}, [&](uint8_t* d, size_t) { std::memcpy(d, &one, 4); }}}));
    ASSERT_TRUE(writeSafetensors(dir.path() / "model-00002-of-00002.safetensors",
                                 {{"y", DType::f32, {1}, [&](uint8_t* d, size_t) { std::memcpy(d, &two, 4); }}}));
    // The temporary stream is closed at the end of this statement, so the index is complete on
    // disk before openFolder reads it.
    std::ofstream(dir.path() / "model.safetensors.index.json")
        << R"({"metadata":{},"weight_map":{"x":"model-00001-of-00002.safetensors","y":"model-00002-of-00002.safetensors"}})";
    auto store = TensorStore::openFolder(dir.path());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(toFloatVector(*store->find("x"))[0], 1.0f);
    EXPECT_EQ(toFloatVector(*store->find("y"))[0], 2.0f);

    // File names in the index are input like any other data: one that climbs out of the model
    // folder with ".." must make the whole open fail, not just the lookup of "x".
    std::ofstream(dir.path() / "model.safetensors.index.json", std::ios::trunc)
        << R"({"weight_map":{"x":"../elsewhere.safetensors"}})";
    EXPECT_FALSE(TensorStore::openFolder(dir.path()));

    // Two shards both holding "x": which one the model would use is not decidable.
    ASSERT_TRUE(writeSafetensors(dir.path() / "model-00002-of-00002.safetensors",
                                 {{"x", DType::f32, {1}, [&](uint8_t* d, size_t) { std::memcpy(d, &two, 4); }}}));
    std::ofstream(dir.path() / "model.safetensors.index.json", std::ios::trunc)
        << R"({"weight_map":{"x":"model-00001-of-00002.safetensors","y":"model-00002-of-00002.safetensors"}})";
    EXPECT_FALSE(TensorStore::openFolder(dir.path()));
}

TEST(HalfPrecision, ConvertsBothWaysIncludingEdgeValues) {
    // These are exact in half precision, so the round trip must return them unchanged: 65504 is
    // the largest finite half, 6.103515625e-05 (2^-14) the smallest normal one, 5.96e-08 (2^-24)
    // the smallest subnormal, and 0.333251953125 the half nearest to one third.
    for (float f : {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.103515625e-05f, 5.960464477539063e-08f, 0.333251953125f})
        EXPECT_EQ(halfToFloat(floatToHalf(f)), f) << f;
    // Above the half range the conversion gives infinity instead of clamping to 65504.
    EXPECT_TRUE(std::isinf(halfToFloat(floatToHalf(1e6f))));
    // 1.00390625 is 1 + 2^-8, exactly midway between the bf16 neighbours 1 and 1 + 2^-7. The last
    // mantissa bit of 1 is 0, so 1 wins.
    EXPECT_EQ(bf16ToFloat(floatToBf16(1.00390625f)), 1.0f);  // ties round to even
    EXPECT_EQ(bf16ToFloat(floatToBf16(-3.0f)), -3.0f);
}

TEST(ThreadPool, RunsEveryIndexExactlyOnceAlsoNestedAndFromSeveralCallers) {
    ThreadPool pool(4);
    for (size_t count : {1u, 3u, 17u, 1000u, 4097u}) {
        std::vector<std::atomic<int>> hits(count);
        // Each index has its own counter, so an index left out shows as 0 and one handed out twice
        // as 2; a single total could hide one of each. The counters are atomic because chunks run
        // on different threads.
        pool.parallelFor(count, 1, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) hits[i]++;
        });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }
    std::atomic<int> inner{0};
    // The inner call uses the pool that is already busy with the outer one. It must finish even
    // when all workers sit inside outer chunks, so a thread waiting for an inner job cannot depend
    // on a free worker. 8 outer indices times 10 inner ones give 80.
    pool.parallelFor(8, 1, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) pool.parallelFor(10, 1, [&](size_t ib, size_t ie) { inner += int(ie - ib); });
    });
    EXPECT_EQ(inner.load(), 80);

    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    // Three threads outside the pool submit jobs at the same time, so jobs of different callers
    // must not mix: each parallelFor has to cover its own 100 indices and return to its own
    // caller.
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                pool.parallelFor(100, 1, [&](size_t b, size_t e) { total += long(e - b); });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 3 * 50 * 100);
}

// The hand-offs a decoding team lives on: workers that fall asleep between jobs and must be
// woken, a caller that falls asleep waiting for slow chunks and must be woken by the last one,
// and more threads than cores (workers kept off their cores, the pool then not spinning).
TEST(ThreadPool, EveryHandOffCompletesEachJobExactlyOnce) {
    // hardware_concurrency may return 0 when the count is unknown; without the lower bound the
    // last two cases would ask for a pool of 0 threads.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // chunkTime makes the caller wait for slow chunks, pauseBetweenJobs leaves the workers idle
    // between jobs, and team is passed on as the last argument of parallelFor, 0 in the cases
    // without a cap.
    const struct {
        unsigned threads;
        int jobs;
        std::chrono::microseconds chunkTime, pauseBetweenJobs;
        unsigned team;
    } cases[] = {
        {4, 20, std::chrono::microseconds(3000), std::chrono::microseconds(0), 0},      // caller sleeps, woken
        {4, 40, std::chrono::microseconds(0), std::chrono::microseconds(2000), 0},      // workers sleep, woken
        {4 * cores, 2000, std::chrono::microseconds(0), std::chrono::microseconds(0), 0},  // oversubscribed
        {4 * cores, 300, std::chrono::microseconds(200), std::chrono::microseconds(0), 3},  // a capped team
    };
    for (const auto& c : cases) {
        ThreadPool pool(c.threads);
        for (int job = 0; job < c.jobs; ++job) {
            // The size changes from job to job, 16, 21, 26 up to 46 and then 16 again, so a worker
            // that still held the range of the previous job would miss indices or run past the
            // end.
            const size_t count = 16 + size_t(job % 7) * 5;
            std::vector<std::atomic<int>> hits(count);
            // The counters live for one job only and the chunks write to them by reference.
            // parallelFor may therefore return only after the last chunk has finished, or a late
            // worker would write into a destroyed vector.
            pool.parallelFor(
                count, 1,
                [&](size_t b, size_t e) {
                    if (c.chunkTime.count() > 0) std::this_thread::sleep_for(c.chunkTime);
                    for (size_t i = b; i < e; ++i) hits[i]++;
                },
                c.team);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << c.threads << " " << job << " " << i;
            if (c.pauseBetweenJobs.count() > 0) std::this_thread::sleep_for(c.pauseBetweenJobs);
        }
    }
}

// Compares quantizedGemv with a double-precision sum over the dequantized weights. The reference
// has to follow what each kernel sees of x, so it is built again for each instruction set;
// dequantizeRow is checked beside it against the same weights.
TEST(Kernels, QuantizedMatrixVectorMatchesDequantizedSumsOnEveryIsa) {
    IsaGuard guard;
    const struct {
        int bits, rows, cols;
    } shapes[] = {
        {4, 9, 64}, {4, 13, 192}, {4, 8, 256}, {8, 7, 128}, {8, 5, 192}, {3, 6, 128}, {6, 4, 64}, {2, 3, 128},
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const auto& s : shapes) {
        std::vector<float> w(static_cast<size_t>(s.rows * s.cols)), x(static_cast<size_t>(s.cols));
        for (float& v : w) v = u(rng);
        for (float& v : x) v = u(rng);
        auto q = qxtest::tiny::quantize(w, s.rows, s.cols, s.bits, 64);
        // The matrix only points into q, so q must outlive it. With groups of 64 columns a row has
        // cols / 64 scales and biases, which is why each width here is a multiple of 64.
        QuantizedMatrix m{q.packed.data(), q.scales.data(), q.biases.data(), DType::bf16, s.rows, s.cols, s.bits, 64};
        // The VNNI path sees x rounded to int8 against each group's largest magnitude; the
        // lone last group of an odd count stays exact.
        std::vector<float> rounded = x;
        // Integer division drops the odd group: 192 columns are 3 groups, of which 2 are rounded,
        // and 64 columns are a single group, which stays exact.
        const int pairedGroups = (s.cols / 64) / 2 * 2;
        for (int g = 0; g < pairedGroups; ++g) {
            float amax = 0.0f;
            for (int i = 0; i < 64; ++i) amax = std::max(amax, std::fabs(x[size_t(64 * g + i)]));
            const float scale = amax / 127.0f;
            // Worked through: with a largest magnitude of 0.8 the step is 0.8 / 127 = 0.0062992,
            // so 0.5 becomes 79.375 steps, rounds to 79 and is seen as 0.49764. The group needs a
            // nonzero maximum, which the random input gives it.
            for (int i = 0; i < 64; ++i)
                rounded[size_t(64 * g + i)] = float(std::lrint(x[size_t(64 * g + i)] * (1.0f / scale))) * scale;
        }
        for (auto isa : availableIsas()) {
            kernels::forceIsa(isa);
            // Only the 4-bit matrices on VNNI take the rounded input; the other bit widths are
            // held to the exact x on that instruction set too.
            const bool int8 = isa == kernels::Isa::avx512vnni && s.bits == 4;
            const std::vector<float>& seen = int8 ? rounded : x;
            std::vector<double> expected(size_t(s.rows), 0.0);
            for (int r = 0; r < s.rows; ++r) {
                for (int c = 0; c < s.cols; ++c)
                    expected[size_t(r)] += double(q.dequantized[size_t(r * s.cols + c)]) * seen[size_t(c)];
                // …while its bias term bias·Σx keeps the exact sums.
                for (int c = 0; int8 && c < s.cols; ++c)
                    expected[size_t(r)] += double(bf16ToFloat(q.biases[size_t(r * (s.cols / 64) + c / 64)])) *
                                           (x[size_t(c)] - seen[size_t(c)]);
            }
            kernels::PreparedInput in;
            // Prepared again after each forceIsa, so that the prepared input and the kernel that
            // reads it belong to the same instruction set.
            kernels::prepareInput(m, x.data(), in);
            // Starting from NaN, a row the kernel forgets does not pass for a sum that happens to
            // be zero.
            std::vector<float> y(size_t(s.rows), NAN);
            kernels::quantizedGemv(m, in, y.data(), 0, s.rows);
            EXPECT_LT(qxtest::relativeError(y, expected), 2e-5)
                << kernels::isaName(isa) << " bits " << s.bits << " cols " << s.cols;
            std::vector<float> row(static_cast<size_t>(s.cols));
            // The last row is read to check the row offset as well, and compared exactly:
            // dequantizeRow must give the very floats that the reference sums are built from.
            kernels::dequantizeRow(m, s.rows - 1, 0, s.cols, row.data());
            EXPECT_TRUE(std::equal(row.begin(), row.end(), q.dequantized.begin() + (s.rows - 1) * s.cols));
        }
    }
}

// The fast 4-bit paths convert a row's scales in blocks of 128 groups, pair groups (a lone
// last one apart) and take four rows at a time: shapes that cross each of those edges, with
// scales stored in every float type, against sums over the weights the scales give.
TEST(Kernels, FourBitMatrixVectorHandlesEveryScaleTypeOddGroupsAndLongRows) {
    IsaGuard guard;
    const struct {
        // The widths are 3, 129, 130 and 17 groups. 129 leaves a lone group after a full block of
        // 128, 130 leaves a pair, and 3 and 17 are odd within one block. The row counts leave 3,
        // 2, 1 and 1 rows after the blocks of four.
        int rows, cols;
    } shapes[] = {{7, 64 * 3}, {6, 64 * 129}, {9, 64 * 130}, {5, 64 * 17}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const auto& shape : shapes) {
        std::vector<float> w(size_t(shape.rows) * size_t(shape.cols)), x(static_cast<size_t>(shape.cols));
        for (float& v : w) v = u(rng);
        for (float& v : x) v = u(rng);
        auto q = qxtest::tiny::quantize(w, shape.rows, shape.cols, 4, 64);
        const size_t groups = q.scales.size();
        std::vector<float> s32(groups), b32(groups);
        std::vector<uint16_t> s16(groups), b16(groups);
        for (size_t i = 0; i < groups; ++i) {
            s32[i] = bf16ToFloat(q.scales[i]);
            b32[i] = bf16ToFloat(q.biases[i]);
            // Widening bf16 to f32 is exact, but narrowing to half can round, so the f16 matrix
            // may hold slightly different weights from q.dequantized. That is why the reference
            // below reads the scales back through m.scale and m.bias.
            s16[i] = floatToHalf(s32[i]);
            b16[i] = floatToHalf(b32[i]);
        }
        const struct {
            DType type;
            const void *scales, *biases;
        } kinds[] = {{DType::f32, s32.data(), b32.data()}, {DType::f16, s16.data(), b16.data()}};
        for (const auto& kind : kinds) {
            const QuantizedMatrix m{q.packed.data(), kind.scales, kind.biases, kind.type, shape.rows, shape.cols, 4, 64};
            std::vector<double> expected(static_cast<size_t>(shape.rows), 0.0);
            for (int r = 0; r < shape.rows; ++r)
                for (int c = 0; c < shape.cols; ++c) {
                    // Eight 4-bit values share a 32-bit word, lowest bits first. Column 13 is in
                    // word 1 of its row, shifted down by 4 * 5 = 20 bits.
                    const uint32_t nib = (q.packed[size_t(r) * size_t(shape.cols / 8) + size_t(c / 8)] >> (4 * (c % 8))) & 0xfu;
                    expected[size_t(r)] +=
                        (double(m.scale(r, c / 64)) * nib + double(m.bias(r, c / 64))) * double(x[size_t(c)]);
                }
            for (auto isa : availableIsas()) {
                kernels::forceIsa(isa);
                kernels::PreparedInput in;
                kernels::prepareInput(m, x.data(), in);
                std::vector<float> y(static_cast<size_t>(shape.rows), NAN);
                kernels::quantizedGemv(m, in, y.data(), 0, shape.rows);
                // The reference keeps x exact on each instruction set here, VNNI included, so with
                // f32 and f16 scales there is no allowance for an input rounded to int8.
                EXPECT_LT(qxtest::relativeError(y, expected), 2e-5)
                    << kernels::isaName(isa) << " " << dtypeName(kind.type) << " cols " << shape.cols;
                // Rows from 1 on alone: a block of four that starts off the first row.
                std::vector<float> part(static_cast<size_t>(shape.rows), NAN);
                // The output is indexed by absolute row, so part[0] stays NaN and the comparison
                // starts at 1. With 5 rows the full run takes rows 0 to 3 together and row 4
                // alone, while this one takes 1 to 4 together; a row must come out bit for bit the
                // same either way.
                kernels::quantizedGemv(m, in, part.data(), 1, shape.rows);
                for (int r = 1; r < shape.rows; ++r) EXPECT_EQ(part[size_t(r)], y[size_t(r)]) << kernels::isaName(isa);
            }
        }
    }
}

TEST(Kernels, Bf16RowsBecomePanelColumns) {
    const int pairs = 48;
    const size_t ld = 53;  // rows further apart than they are long
    std::vector<uint32_t> rows(32 * ld);
    // Multiplying by an odd constant maps different indices to different 32-bit words, so any word
    // that lands in the wrong place is noticed, including one taken from the gap between rows.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint32_t(i * 2654435761u);
    std::vector<uint32_t> panel(size_t(pairs) * 32, 0xdeadbeefu);
    if (!bf16RowsPanel(rows.data(), ld, pairs, panel.data())) GTEST_SKIP() << "no AVX-512 BF16";
    // The panel is the transpose of 32 rows: word p of row j goes to column j of line p. For p = 1
    // and j = 2, panel[34] must equal rows[107].
    for (int p = 0; p < pairs; ++p)
        for (int j = 0; j < 32; ++j) ASSERT_EQ(panel[size_t(p) * 32 + size_t(j)], rows[size_t(j) * ld + size_t(p)]);
    EXPECT_FALSE(bf16RowsPanel(rows.data(), ld, 40, panel.data()));  // not whole blocks of 16
}

// Both builders must give, bit for bit, what the slow route gives: dequantize a row, round it to
// bf16, and store neighbouring values as pairs down one panel column. Where a builder does not
// apply it must say so and leave the panel alone.
TEST(Kernels, QuantizedBf16PanelEqualsDequantizedRowsRoundedToBf16) {
    IsaGuard guard;
    const int rows = 40, cols = 384, width = kernels::panelWidth();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<float> w(size_t(rows * cols));
    for (float& v : w) v = u(rng);
    for (int bits : {4, 8}) {
        auto q = qxtest::tiny::quantize(w, rows, cols, bits, 64);
        QuantizedMatrix m{q.packed.data(), q.scales.data(), q.biases.data(), DType::bf16, rows, cols, bits, 64};
        // (first row, row count, first column, depth): a full tile, a short last tile, one group,
        // a whole row (deeper than one step of the row-wise builder).
        const struct {
            // Each range has to stay inside the 40 by 384 matrix and begin and end on a group
            // border: 128 + 256 and 320 + 64 both end at column 384, and rows 33 to 39 are the
            // last seven.
            int row0, count, col0, depth;
        } cases[] = {{0, width, 0, 256}, {rows - 7, 7, 128, 256}, {5, 20, 320, 64}, {2, width, 0, cols}};
        // The scattering builder and the one that transposes rows unpacked by lookup.
        for (auto build : {kernels::quantizedPanelBf16, fourBitPanelBf16})
            for (auto isa : availableIsas()) {
                kernels::forceIsa(isa);
                for (const auto& c : cases) {
                    // One 32-bit word holds two bf16 values, so a depth of 256 columns takes 128
                    // lines of width words.
                    std::vector<uint32_t> panel(size_t(c.depth / 2) * size_t(width), 0xdeadbeefu);
                    const bool fast = build(m, c.row0, c.count, c.col0, c.depth, panel.data(), width);
                    // The return value must be true exactly when bf16 prefill is on and the matrix
                    // has 4 bits. The 8-bit matrix is in the test to check the refusal.
                    EXPECT_EQ(fast, kernels::bf16Prefill() && bits == 4) << kernels::isaName(isa);
                    if (!fast) {
                        // A refusal has to come before the first write: the marker words must all
                        // still be there.
                        EXPECT_TRUE(
                            std::all_of(panel.begin(), panel.end(), [](uint32_t v) { return v == 0xdeadbeefu; }));
                        continue;
                    }
                    std::vector<float> row(size_t(c.depth));
                    std::vector<uint16_t> halves(size_t(c.depth));
                    for (int j = 0; j < width; ++j) {
                        if (j < c.count) {
                            kernels::dequantizeRow(m, c.row0 + j, c.col0, c.depth, row.data());
                            kernels::toBf16(row.data(), c.depth, halves.data());
                        } else {
                            // Columns past the given row count must be written as zeros, not left
                            // as they were. In the case of 7 rows these are columns 7 to width -
                            // 1.
                            std::fill(halves.begin(), halves.end(), uint16_t(0));
                        }
                        for (int p = 0; p < c.depth / 2; ++p) {
                            // The even column goes into the low half of the word and the odd one
                            // into the high half: 1.0 (0x3F80) followed by -2.0 (0xC000) gives
                            // 0xC0003F80.
                            const uint32_t expected =
                                uint32_t(halves[size_t(2 * p)]) | uint32_t(halves[size_t(2 * p + 1)]) << 16;
                            ASSERT_EQ(panel[size_t(p) * size_t(width) + size_t(j)], expected)
                                << "row " << c.row0 + j << " pair " << p << " from column " << c.col0;
                        }
                    }
                }
            }
    }
}

// Stores one matrix in four formats, loads each through Linear and compares forward with plain
// sums. The token counts lie on both sides of 4, where the reference switches to bf16 operands if
// the forced instruction set has bf16 prefill.
TEST(Kernels, LinearLayersAgreeForEveryDtypeTokenCountAndIsa) {
    IsaGuard guard;
    qxtest::TempFolder dir;
    const int rows = 45, cols = 320;  // neither a multiple of any panel width
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> w(static_cast<size_t>(rows * cols)), bias(static_cast<size_t>(rows));
    for (float& v : w) v = u(rng);
    for (float& v : bias) v = u(rng);
    auto q4 = qxtest::tiny::quantize(w, rows, cols, 4, 64);
    w = q4.dequantized;  // every variant below holds exactly these numbers
    std::vector<uint16_t> bf(w.size()), hf(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        bf[i] = floatToBf16(w[i]);
        hf[i] = floatToHalf(w[i]);
        w[i] = bf16ToFloat(bf[i]);  // values exact in bf16 and f16 alike
        // Must be taken from w after its rounding to bf16. A bf16 value has 8 significant bits and
        // a half has 11, so within the normal range of a half all three float formats then hold
        // the same number and one reference serves them all.
        hf[i] = floatToHalf(w[i]);
    }
    // The returned callback keeps a reference to the vector, not a copy, so only named vectors
    // that outlive writeSafetensors may be passed in.
    auto copy = [](const auto& v) { return [&v](uint8_t* d, size_t n) { std::memcpy(d, v.data(), n); }; };
    // A row of 320 columns takes 40 words of packed 4-bit values and 5 scales and biases. Only the
    // f32 layer has a bias tensor, so the other ones also check that a layer loads without it.
    ASSERT_TRUE(writeSafetensors(dir.path() / "model.safetensors",
                                 {{"f32.weight", DType::f32, {rows, cols}, copy(w)},
                                  {"f32.bias", DType::f32, {rows}, copy(bias)},
                                  {"bf16.weight", DType::bf16, {rows, cols}, copy(bf)},
                                  {"f16.weight", DType::f16, {rows, cols}, copy(hf)},
                                  {"q4.weight", DType::u32, {rows, cols / 8}, copy(q4.packed)},
                                  {"q4.scales", DType::bf16, {rows, cols / 64}, copy(q4.scales)},
                                  {"q4.biases", DType::bf16, {rows, cols / 64}, copy(q4.biases)}}));
    auto store = TensorStore::openFolder(dir.path());
    ASSERT_TRUE(store);
    ThreadPool pool(3);
    for (const char* name : {"f32", "bf16", "f16"}) {
        auto layer = Linear::load(*store, name, {});
        ASSERT_TRUE(layer) << layer.error().message;
        EXPECT_FALSE(layer->isQuantized());
        for (auto isa : availableIsas()) {
            // The layer was loaded before this call, so forward has to follow the instruction set
            // in force when it runs, not the one at load time.
            kernels::forceIsa(isa);
            for (int tokens : {1, 3, 4, 13, 30}) {
                std::vector<float> x(static_cast<size_t>(tokens * cols)), y(size_t(tokens * rows), NAN);
                for (float& v : x) v = u(rng);
                layer->forward(x.data(), tokens, y.data(), pool);
                const bool bf16 = kernels::bf16Prefill() && tokens >= 4;  // weights here are bf16-exact
                std::vector<double> expected(y.size(), 0.0);
                for (int t = 0; t < tokens; ++t)
                    for (int r = 0; r < rows; ++r) {
                        // The sum starts from the bias, which only the f32 layer has; the outputs
                        // lie token by token, with rows values for each.
                        double s = std::string(name) == "f32" ? bias[size_t(r)] : 0.0;
                        for (int c = 0; c < cols; ++c) {
                            const float xv = x[size_t(t * cols + c)];
                            s += double(w[size_t(r * cols + c)]) * (bf16 ? viaBf16(xv) : xv);
                        }
                        expected[size_t(t * rows + r)] = s;
                    }
                EXPECT_LT(qxtest::relativeError(y, expected), 1e-5)
                    << name << " " << kernels::isaName(isa) << " tokens " << tokens;
            }
        }
    }
    auto quantized = Linear::load(*store, "q4", {});
    ASSERT_TRUE(quantized);
    EXPECT_TRUE(quantized->isQuantized());
    EXPECT_EQ(quantized->bits(), 4);
    EXPECT_EQ(quantized->inFeatures(), cols);
    for (auto isa : availableIsas()) {
        kernels::forceIsa(isa);
        for (int tokens : {1, 7, 25}) {
            std::vector<float> x(static_cast<size_t>(tokens * cols)), y(static_cast<size_t>(tokens * rows));
            for (float& v : x) v = u(rng);
            quantized->forward(x.data(), tokens, y.data(), pool);
            const bool bf16 = kernels::bf16Prefill() && tokens >= 4;
            std::vector<double> expected(y.size(), 0.0);
            for (int t = 0; t < tokens; ++t)
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c) {
                        const float wv = q4.dequantized[size_t(r * cols + c)], xv = x[size_t(t * cols + c)];
                        // Unlike the float layers above, this one has weights that are not exact
                        // in bf16: q4.dequantized was never rounded. The reference must therefore
                        // round both factors when the bf16 path is used.
                        expected[size_t(t * rows + r)] += bf16 ? double(viaBf16(wv)) * viaBf16(xv) : double(wv) * xv;
                    }
            // For a single token on VNNI the kernel rounds x to int8 while this reference keeps it
            // exact, so the wider limit covers that rounding. The other combinations are compared
            // like for like.
            const double tolerance = isa == kernels::Isa::avx512vnni && tokens < 4 ? 1e-2 : 1e-5;
            EXPECT_LT(qxtest::relativeError(y, expected), tolerance) << kernels::isaName(isa) << " tokens " << tokens;
        }
    }
}

TEST(Kernels, SharedInputProjectionsEqualSeparateOnesWhenSplitOverThreads) {
    // Rows enough for several chunks per layer, two 4-bit layers sharing one prepared input and
    // a float one beside them, as a decoding step's q/k/v or in-projections do.
    IsaGuard guard;
    qxtest::TempFolder dir;
    const int cols = 256;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Draws from the one generator, so each call continues the sequence and the three layers get
    // different weights.
    auto random = [&](int rows) {
        std::vector<float> w(size_t(rows) * cols);
        for (float& v : w) v = u(rng);
        return w;
    };
    auto a = qxtest::tiny::quantize(random(2048), 2048, cols, 4, 64),
         b = qxtest::tiny::quantize(random(1024), 1024, cols, 4, 64);
    const auto f = random(600);
    auto copy = [](const auto& v) { return [&v](uint8_t* d, size_t n) { std::memcpy(d, v.data(), n); }; };
    ASSERT_TRUE(writeSafetensors(dir.path() / "model.safetensors",
                                 {{"a.weight", DType::u32, {2048, cols / 8}, copy(a.packed)},
                                  {"a.scales", DType::bf16, {2048, cols / 64}, copy(a.scales)},
                                  {"a.biases", DType::bf16, {2048, cols / 64}, copy(a.biases)},
                                  {"b.weight", DType::u32, {1024, cols / 8}, copy(b.packed)},
                                  {"b.scales", DType::bf16, {1024, cols / 64}, copy(b.scales)},
                                  {"b.biases", DType::bf16, {1024, cols / 64}, copy(b.biases)},
                                  {"f.weight", DType::f32, {600, cols}, copy(f)}}));
    auto store = TensorStore::openFolder(dir.path());
    ASSERT_TRUE(store);
    auto la = Linear::load(*store, "a", {}), lb = Linear::load(*store, "b", {}), lf = Linear::load(*store, "f", {});
    ASSERT_TRUE(la && lb && lf);
    ThreadPool pool(4);
    for (auto isa : availableIsas()) {
        kernels::forceIsa(isa);
        // Both counts are below 4, the number of tokens from which the reference of the previous
        // test expects bf16.
        for (int tokens : {1, 2}) {
            std::vector<float> x(size_t(tokens) * cols);
            for (float& v : x) v = u(rng);
            std::vector<float> ya(size_t(tokens) * 2048), yb(size_t(tokens) * 1024), yf(size_t(tokens) * 600);
            // The float layer stands between the two 4-bit ones, so sharing the prepared input
            // cannot depend on the quantized layers being neighbours. Each entry pairs a layer
            // with its own output, sized tokens times its row count.
            Linear::forwardShared({{&*la, ya.data()}, {&*lf, yf.data()}, {&*lb, yb.data()}}, x.data(), tokens, pool);
            for (const auto& [layer, shared] : {std::pair{&*la, &ya}, std::pair{&*lb, &yb}, std::pair{&*lf, &yf}}) {
                std::vector<float> alone(shared->size());
                layer->forward(x.data(), tokens, alone.data(), pool);
                // Equal up to the summation order, which follows where chunks start.
                EXPECT_LT(qxtest::relativeError(*shared, std::vector<double>(alone.begin(), alone.end())), 1e-5)
                    << kernels::isaName(isa) << " tokens " << tokens;
            }
        }
    }
}

// Drives the int8 prefill kernels by hand in the order they need: resize, then prepare the token
// rows, then for each tile of output rows build the panel and multiply. The panel buffers are used
// again for the next tile, so a panel must be consumed before the next is built.
TEST(Kernels, Int8PrefillTilesMatchDequantizedProducts) {
    IsaGuard guard;
    const int rows = 40, cols = 192, tokens = 13;  // a partial second tile; 6 + 6 + 1 token rows
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> w(size_t(rows) * cols), x(size_t(tokens) * cols);
    for (float& v : w) v = u(rng);
    for (float& v : x) v = u(rng);
    auto q = qxtest::tiny::quantize(w, rows, cols, 4, 64);
    const QuantizedMatrix m{q.packed.data(), q.scales.data(), q.biases.data(), DType::bf16, rows, cols, 4, 64};
    for (auto isa : availableIsas()) {
        kernels::forceIsa(isa);
        kernels::Int8Rows in;
        in.resize(tokens, cols);
        in.prepare(x.data(), 0, tokens);
        // Buffers are sized for a full tile: 192 columns give 24 packed words and 3 scales and
        // biases per row, times the panel width. The last tile fills only n of those columns.
        std::vector<uint32_t> words(size_t(cols / 8) * kernels::kInt8PanelWidth);
        std::vector<float> scales(size_t(cols / 64) * kernels::kInt8PanelWidth), biases(scales.size());
        std::vector<float> y(size_t(tokens) * rows, -1.0f);
        for (int o0 = 0; o0 < rows; o0 += kernels::kInt8PanelWidth) {
            const int n = std::min(kernels::kInt8PanelWidth, rows - o0);
            kernels::quantizedPanelInt8(m, o0, n, words.data(), scales.data(), biases.data());
            // Writing starts at output o0 and steps by rows from one token to the next, so each
            // tile fills its own strip of columns in y and must not touch the strips beside it.
            kernels::gemmPanelInt8(in, 0, tokens, words.data(), scales.data(), biases.data(), n, y.data() + o0, rows);
        }
        double maxDiff = 0.0, maxRef = 0.0;
        for (int t = 0; t < tokens; ++t)
            for (int r = 0; r < rows; ++r) {
                double ref = 0.0;
                for (int c = 0; c < cols; ++c)
                    ref += double(x[size_t(t) * cols + size_t(c)]) * q.dequantized[size_t(r) * cols + size_t(c)];
                maxRef = std::max(maxRef, std::abs(ref));
                maxDiff = std::max(maxDiff, std::abs(ref - y[size_t(t) * rows + size_t(r)]));
            }
        // The largest error is set against the largest reference value, because a sum that happens
        // to lie near zero would make its own relative error meaningless. The limit is wide since
        // the activations are rounded to int8.
        EXPECT_LT(maxDiff / maxRef, 2e-2) << kernels::isaName(isa);
    }
}

TEST(Kernels, VectorisedExpAndGeluMatchTheLibraryOnEveryIsa) {
    IsaGuard guard;
    std::vector<float> values;
    // 487 is 30 * 16 + 7, so 7 values remain after the full vectors of 16. The top value, 89.82,
    // is 87.82 after the shift by 2, still below about 88.7, where a float exponential overflows.
    for (float v = -90.0f; v <= 90.0f; v += 0.37f) values.push_back(v);  // 487 values: a masked tail too
    for (auto isa : availableIsas()) {
        kernels::forceIsa(isa);
        std::vector<float> e = values, g = values;
        kernels::expShifted(e.data(), int(e.size()), 2.0f);
        kernels::geluTanhInPlace(g.data(), g.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const double ref = std::exp(double(values[i] - 2.0f));  // the shift is a float subtraction
            // Below about -87.3 the result is no longer a normal float and loses precision, so a
            // relative limit cannot hold there; those inputs are run but not compared.
            if (values[i] - 2.0f > -87.0f) {
                ASSERT_NEAR(e[i], ref, 1e-6 * ref) << values[i] << " " << kernels::isaName(isa);
            }
            const double x = values[i];
            const double gelu = 0.5 * x * (1.0 + std::tanh(0.7978845608028654 * (x + 0.044715 * x * x * x)));
            // The limit is absolute up to a magnitude of 1 and relative beyond it: near zero it
            // allows 1e-6, at 90 it allows 9e-5. On the far negative side, where the true value
            // goes to 0, a purely relative limit could not be met.
            ASSERT_NEAR(g[i], gelu, 1e-6 * std::max(1.0, std::abs(gelu))) << values[i] << " " << kernels::isaName(isa);
        }
    }
}

// Widths with and without a 16-lane tail; in place and into another row; the weight centred on
// zero or not, or absent; on one thread and split over the pool.
TEST(Kernels, RmsNormMatchesTheFormulaOnEveryIsaInPlaceAndOverThePool) {
    IsaGuard guard;
    ThreadPool pool(3);
    for (auto isa : availableIsas()) {
        kernels::forceIsa(isa);
        // 7 is shorter than one vector of 16 lanes, 48 is exactly three, and 77 is four with 13
        // left over.
        for (int width : {7, 48, 77}) {
            const int rows = 40;
            std::vector<float> x(size_t(rows) * size_t(width)), weight(static_cast<size_t>(width));
            for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.37 * double(i)) * 3.0);
            for (int i = 0; i < width; ++i) weight[size_t(i)] = 0.1f * float(i % 5) - 0.2f;
            for (float offset : {0.0f, 1.0f})
                for (bool weighted : {true, false})
                    for (bool onPool : {false, true}) {
                        std::vector<float> out(x.size()), inPlace = x;
                        // Without a weight the factor is the offset alone, so offset 0 with no
                        // weight must give a row of zeros. With the weight, offset 1 turns values
                        // from -0.2 to 0.2 into factors from 0.8 to 1.2.
                        const float* w = weighted ? weight.data() : nullptr;
                        ThreadPool* team = onPool ? &pool : nullptr;
                        rmsNorm(x.data(), out.data(), rows, width, w, offset, 1e-5f, team);
                        // Source and destination are the same row here, so the sum of squares must
                        // be complete before the first value is overwritten. The result has to
                        // equal the separate output exactly, not just closely.
                        rmsNorm(inPlace.data(), inPlace.data(), rows, width, w, offset, 1e-5f, team);
                        EXPECT_EQ(out, inPlace);
                        for (int r = 0; r < rows; ++r) {
                            const float* xr = x.data() + size_t(r) * size_t(width);
                            const float* o = out.data() + size_t(r) * size_t(width);
                            double ss = 0.0;
                            for (int i = 0; i < width; ++i) ss += double(xr[i]) * xr[i];
                            // The epsilon is added to the mean of the squares under the root, not
                            // to the root itself, which also keeps a row of zeros from dividing by
                            // zero.
                            const double inv = 1.0 / std::sqrt(ss / width + 1e-5);
                            for (int i = 0; i < width; ++i) {
                                const double ref = xr[i] * inv * (offset + (w ? w[i] : 0.0));
                                ASSERT_NEAR(o[i], ref, 1e-5 * std::max(1.0, std::abs(ref)))
                                    << kernels::isaName(isa) << " width " << width << " row " << r;
                            }
                        }
                    }
        }
    }
}

TEST(Kernels, QuantizedLayoutMatchesAnIndependentNumpyReading) {
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    IsaGuard guard;
    // Takes the weaker of the two, so a CPU with VNNI is held to AVX-512 while a lesser one keeps
    // its own best set. With one token, VNNI would round the activations to int8 and could not
    // meet the limit of 1e-4.
    kernels::forceIsa(std::min(kernels::bestIsa(), kernels::Isa::avx512));  // exact f32 activations
    qxtest::TempFolder dir;
    qxtest::TinyDecoder options;
    options.quantizedBits = 4;
    options.layers = 1;
    qxtest::writeTinyDecoder(dir.path(), options);
    auto store = TensorStore::openFolder(dir.path());
    ASSERT_TRUE(store);
    auto layer = Linear::load(*store, "model.layers.0.mlp.down_proj", {});
    ASSERT_TRUE(layer);
    std::vector<float> x(static_cast<size_t>(layer->inFeatures()));
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(double(i) * 0.37));
    std::vector<float> y(static_cast<size_t>(layer->outFeatures()));
    layer->forward(x.data(), 1, y.data(), ThreadPool::shared());
    // The reference gets the folder and the tensor prefix instead of numbers unpacked here, so it
    // reads the packed weights from the same files on its own. A misreading of the bit order or
    // the group layout shared by our writer and kernels would show up only in such a comparison.
    auto expected =
        qxtest::referenceOutput({"linear", dir.path().string(), "model.layers.0.mlp.down_proj", qxtest::joined(x)});
    EXPECT_LT(qxtest::relativeError(y, expected), 1e-4);
}

}  // namespace
