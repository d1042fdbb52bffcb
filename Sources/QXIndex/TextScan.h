// Substring tests over folded texts, the inner loop of word and mention matching in search.
// An AVX2 kernel (compare the needle's first and last bytes at 32 positions at once, confirm
// candidates with memcmp) is used when the processor has it, else memmem.
//
//   qx::scan::contains("fattura-enel-aprile", "enel");   // true
//
// Pure; thread-safe. An empty needle is contained in every text.
#pragma once

#include <string_view>

namespace qx::scan {

bool contains(std::string_view haystack, std::string_view needle);

// The portable path, for tests that compare both.
bool containsPortable(std::string_view haystack, std::string_view needle);

}  // namespace qx::scan
