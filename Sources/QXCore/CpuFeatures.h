// What the processor offers the engine's vector kernels, read once per process. Every module
// that picks a kernel at run time asks here, so one setting moves them all:
//
//   if (qx::cpu::features().avx2) ...         // AVX2 with FMA and F16C
//   QX_CPU=scalar ./QXIndexTests             // every kernel takes its portable path
//
// The environment variable QX_CPU ("scalar", "avx2" or "avx512") caps what is reported; it
// never claims more than the processor has. It is how the portable paths are tested on any
// machine. Thread-safe.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define QX_X86 1
// Function attributes that let one function use an instruction set the build does not assume.
#define QX_TARGET_AVX2 __attribute__((target("avx2,fma,f16c")))
#define QX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma,f16c,avx2")))
#else
#define QX_X86 0
#endif

namespace qx::cpu {

struct Features {
    bool avx2 = false;        // AVX2, FMA and F16C
    bool avx512 = false;      // AVX-512 F, BW, VL and DQ (with everything AVX2 implies)
    bool avx512vnni = false;  // on top of avx512
    bool avx512bf16 = false;  // on top of avx512
};

// The processor's features, capped by QX_CPU.
const Features& features();
// "avx512", "avx2" or "scalar": the widest level features() allows.
const char* levelName();

}  // namespace qx::cpu
