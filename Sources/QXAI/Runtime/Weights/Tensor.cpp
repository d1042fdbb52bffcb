/*
 * Gives element types their sizes and file names, and widens stored weights to 32-bit floats. Name
 * lookups in both directions share one table, so a type added there is known to both. The
 * half-precision conversions work on the bits directly, and the bulk conversion picks one widening
 * per type and applies it element by element.
 */
#include "QXAI/Runtime/Weights/Tensor.h"

#include <array>
#include <cmath>

namespace qx::runtime {

size_t dtypeSize(DType type) {
    switch (type) {
        case DType::f64:
        case DType::i64:
        case DType::u64: return 8;
        case DType::f32:
        case DType::i32:
        case DType::u32: return 4;
        case DType::f16:
        case DType::bf16:
        case DType::i16:
        case DType::u16: return 2;
        case DType::i8:
        case DType::u8:
        case DType::boolean: return 1;
    }
    return 1;
}

namespace {
constexpr std::array<std::pair<std::string_view, DType>, 13> kNames{{
    {"F32", DType::f32},
    {"F16", DType::f16},
    {"BF16", DType::bf16},
    {"F64", DType::f64},
    {"I8", DType::i8},
    {"U8", DType::u8},
    {"I16", DType::i16},
    {"U16", DType::u16},
    {"I32", DType::i32},
    {"U32", DType::u32},
    {"I64", DType::i64},
    {"U64", DType::u64},
    {"BOOL", DType::boolean},
}};
}  // namespace

// The match is exact and case-sensitive; an unknown name gives an empty optional.
std::optional<DType> dtypeFromName(std::string_view name) {
    for (const auto& [n, t] : kNames)
        if (n == name) return t;
    return std::nullopt;
}

std::string_view dtypeName(DType type) {
    for (const auto& [n, t] : kNames)
        if (t == type) return n;
    return "?";
}

float halfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: renormalise
            // Shifts until the implicit leading bit appears, lowering the exponent each time. For
            // 0x0001 that takes ten shifts, e ends at 9, and the exponent field 103 stands for
            // 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        // A zero mantissa stays infinity; a NaN keeps its payload bits.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        // Moves the exponent from bias 15 to bias 127: 0x3c00 has exponent 15, which becomes 127,
        // giving 1.0.
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t floatToHalf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    const uint16_t sign = uint16_t((u >> 16) & 0x8000u);
    const uint32_t absBits = u & 0x7fffffffu;
    // Every NaN becomes the same quiet NaN, with only its sign kept.
    if (absBits > 0x7f800000u) return sign | 0x7e00u;
    if (absBits >= 0x47800000u) return sign | 0x7c00u;  // overflow → inf
    if (absBits < 0x38800000u) {                        // subnormal or zero
        float a;
        std::memcpy(&a, &absBits, 4);
        // Below 2^-14 halves are evenly spaced, so the rounded count of steps is the bit pattern.
        // A count of 1024 is 0x0400, the smallest normal half, so rounding up needs no special
        // case.
        return uint16_t(sign | uint16_t(std::nearbyint(a * 16777216.0f)));  // a / 2^-24
    }
    // Rounds to nearest, ties to even: a tie carries only when the lowest kept bit is 1. The carry
    // may run into the exponent, so 65520 becomes infinity. Subtracting 0x38000000 then changes
    // the bias from 127 to 15.
    uint32_t rounded = absBits + 0xfffu + ((absBits >> 13) & 1u);
    return uint16_t(sign | uint16_t((rounded - 0x38000000u) >> 13));
}

namespace {
// Mapped tensors carry no alignment promise: each 16-bit value is read through memcpy.
template <typename Widen>
void widen16(const uint8_t* data, size_t first, size_t count, float* out, Widen widen) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t b;
        std::memcpy(&b, data + 2 * (first + i), 2);
        out[i] = widen(b);
    }
}
}  // namespace

// Both first and count are in elements, not bytes, and their sum must stay within the tensor.
void convertToFloat(const TensorView& t, size_t first, size_t count, float* out) {
    switch (t.dtype) {
        case DType::f32: std::memcpy(out, t.data + 4 * first, 4 * count); return;
        case DType::bf16: widen16(t.data, first, count, out, [](uint16_t b) { return bf16ToFloat(b); }); return;
        case DType::f16: widen16(t.data, first, count, out, [](uint16_t b) { return halfToFloat(b); }); return;
        default:
            // Other types, f64 and the integers among them, come out as zeros, so test the dtype
            // before relying on the values.
            for (size_t i = 0; i < count; ++i) out[i] = 0.0f;
    }
}

std::vector<float> toFloatVector(const TensorView& t) {
    std::vector<float> v(static_cast<size_t>(t.elementCount()));
    convertToFloat(t, 0, v.size(), v.data());
    return v;
}

}  // namespace qx::runtime
