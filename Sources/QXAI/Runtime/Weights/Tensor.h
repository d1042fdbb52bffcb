// Tensors as the model files hold them: a dtype, a shape and a pointer into mapped file bytes.
// A TensorView never owns its bytes; the TensorStore that made it keeps the mapping alive.
//
//   const TensorView* w = store.find("model.norm.weight");
//   std::vector<float> values = toFloatVector(*w);      // f32, f16 or bf16 → f32
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::runtime {

enum class DType : uint8_t { f32, f16, bf16, f64, i8, u8, i16, u16, i32, u32, i64, u64, boolean };

size_t dtypeSize(DType type);
// The safetensors spelling ("F32", "BF16", "U32", ...).
std::optional<DType> dtypeFromName(std::string_view name);
std::string_view dtypeName(DType type);
inline bool isFloat(DType t) {
    return t == DType::f32 || t == DType::f16 || t == DType::bf16;
}

struct TensorView {
    DType dtype = DType::f32;
    std::vector<int64_t> shape;
    const uint8_t* data = nullptr;
    size_t byteCount = 0;

    int rank() const { return int(shape.size()); }
    int64_t elementCount() const {
        int64_t n = 1;
        for (int64_t d : shape) n *= d;
        return n;
    }
    // Negative indexes count from the last dimension.
    int64_t dim(int i) const { return shape[size_t(i < 0 ? rank() + i : i)]; }
};

// bf16 is the upper half of an f32.
inline float bf16ToFloat(uint16_t bits) {
    uint32_t u = uint32_t(bits) << 16;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Round to nearest even, as the converters that write model files do.
inline uint16_t floatToBf16(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    if ((u & 0x7fffffffu) > 0x7f800000u) return uint16_t((u >> 16) | 0x40);  // keep NaN a NaN
    u += 0x7fffu + ((u >> 16) & 1u);
    return uint16_t(u >> 16);
}
float halfToFloat(uint16_t bits);
uint16_t floatToHalf(float f);

// Element i of a float tensor (f32, f16 or bf16) as f32.
inline float floatAt(const TensorView& t, size_t i) {
    switch (t.dtype) {
        case DType::f32: {
            float f;
            std::memcpy(&f, t.data + 4 * i, 4);
            return f;
        }
        case DType::bf16: {
            uint16_t b;
            std::memcpy(&b, t.data + 2 * i, 2);
            return bf16ToFloat(b);
        }
        case DType::f16: {
            uint16_t b;
            std::memcpy(&b, t.data + 2 * i, 2);
            return halfToFloat(b);
        }
        default: return 0.0f;
    }
}
// Elements [first, first+count) of a float tensor as f32.
void convertToFloat(const TensorView& t, size_t first, size_t count, float* out);
std::vector<float> toFloatVector(const TensorView& t);

}  // namespace qx::runtime
