#include "QXIndex/TextScan.h"

#include "QXCore/CpuFeatures.h"

#if QX_X86
#include <immintrin.h>
#endif

#include <cstring>

namespace qx::scan {
namespace {

#if QX_X86
__attribute__((target("avx2,bmi"))) bool containsAvx2(std::string_view haystack, std::string_view needle) {
    const size_t n = needle.size();
    const char* h = haystack.data();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    size_t i = 0;
    // Position i + 31 + n - 1 must stay inside the haystack for both loads.
    for (; i + 32 + n - 1 <= haystack.size(); i += 32) {
        const __m256i atFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        const __m256i atLast = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + n - 1));
        uint32_t mask = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(atFirst, first), _mm256_cmpeq_epi8(atLast, last))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (n <= 2 || std::memcmp(h + i + bit + 1, needle.data() + 1, n - 2) == 0) return true;
            mask &= mask - 1;
        }
    }
    return i + n <= haystack.size() && memmem(h + i, haystack.size() - i, needle.data(), n) != nullptr;
}

#endif

const bool haveAvx2 = cpu::features().avx2;

}  // namespace

bool containsPortable(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool contains(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    if (needle.size() == 1) return std::memchr(haystack.data(), needle.front(), haystack.size()) != nullptr;
#if QX_X86
    if (haveAvx2) return containsAvx2(haystack, needle);
#endif
    return containsPortable(haystack, needle);
}

}  // namespace qx::scan
