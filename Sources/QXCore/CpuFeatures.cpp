#include "QXCore/CpuFeatures.h"

#include <cstdlib>
#include <string_view>

namespace qx::cpu {

namespace {

Features detected() {
    Features f;
#if QX_X86
    __builtin_cpu_init();
    // Every processor with AVX2 and FMA also has F16C (clang cannot ask for it by name).
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    f.avx512vnni = f.avx512 && __builtin_cpu_supports("avx512vnni");
    f.avx512bf16 = f.avx512 && __builtin_cpu_supports("avx512bf16");
#endif
    return f;
}

// Unknown values cap nothing, so a typo never slows a user's machine down.
Features capped(Features f, std::string_view cap) {
    if (cap == "scalar") return Features{};
    if (cap == "avx2") {
        f.avx512 = f.avx512vnni = f.avx512bf16 = false;
    }
    return f;
}

}  // namespace

const Features& features() {
    static const Features current = [] {
        const char* cap = std::getenv("QX_CPU");
        return capped(detected(), cap ? cap : "");
    }();
    return current;
}

const char* levelName() {
    if (features().avx512) return "avx512";
    if (features().avx2) return "avx2";
    return "scalar";
}

}  // namespace qx::cpu
