#include "QXIndex/TextScan.h"

#include "QXCore/CpuFeatures.h"

#if QX_X86
#include <immintrin.h>
#endif

#include <cstring>

namespace qx::scan {
namespace {

#if QX_X86
// Whether the needle starts at one of the 32 positions from `at`: its first and last bytes
// compared at every position at once, the middle only where both agree.
__attribute__((target("avx2,bmi"))) inline bool foundInBlock(const char* at, std::string_view needle, __m256i first,
                                                             __m256i last) {
    const size_t n = needle.size();
    const __m256i atFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i atLast = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + n - 1));
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(atFirst, first), _mm256_cmpeq_epi8(atLast, last))));
    while (mask) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (n <= 2 || std::memcmp(at + bit + 1, needle.data() + 1, n - 2) == 0) return true;
        mask &= mask - 1;
    }
    return false;
}

__attribute__((target("avx2,bmi"))) bool containsAvx2(std::string_view haystack, std::string_view needle) {
    const size_t n = needle.size();
    const char* h = haystack.data();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    // A block reads 32 + n - 1 bytes from its start.
    const size_t span = 32 + n - 1;
    if (haystack.size() >= span) {
        size_t i = 0;
        for (; i + span <= haystack.size(); i += 32)
            if (foundInBlock(h + i, needle, first, last)) return true;
        // The positions left over are covered by one last block ending at the haystack's end
        // (it looks again at some already seen): the texts scanned are short, and a library
        // search for the last few positions cost more than the blocks before them.
        return i + n <= haystack.size() && foundInBlock(h + haystack.size() - span, needle, first, last);
    }
    for (size_t i = 0; i + n <= haystack.size(); ++i)
        if (h[i] == needle.front() && h[i + n - 1] == needle.back() &&
            std::memcmp(h + i + 1, needle.data() + 1, n - 2) == 0)
            return true;
    return false;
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
