// Regular expressions on UTF-8 text with ICU's syntax and word boundaries (the same rules as
// the platform regular expressions the naming patterns were written for). Patterns are
// compiled once per thread and reused. A pattern that does not compile matches nothing.
//
//   qx::regex::replaceAll("S.p.A.", R"(\b([A-Za-z])\.(?=[A-Za-z]\.))", "$1")   // "SpA."
//   qx::regex::firstGroups("v1.2 e v3", R"(\bv(\d+))")                         // {"1", "3"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::regex {

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
// Capture group 1 of every match, in order (matches whose group 1 did not take part are skipped).
std::vector<std::string> firstGroups(std::string_view text, std::string_view pattern);

}  // namespace qx::regex
