// The one text normaliser: any text to an ASCII slug of lower-case letters and digits with
// "-" between words, and a slug's meaningful words without stop words. Stored names and
// search words are compared in this form, so every caller must use these functions.
//
//   qx::Slug::make("Città di Castello")            // "citta-di-castello"
//   qx::Slug::words("La fattura di Enel del 2024") // {"fattura", "enel", "2024"}
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qx::Slug {

std::string make(std::string_view text);
std::vector<std::string> words(std::string_view text);
// The 36 English and Italian stop words.
const std::unordered_set<std::string>& stopWords();

}  // namespace qx::Slug
