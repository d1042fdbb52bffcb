// Judges whether a file's current name already says what the file is. Camera, scanner and
// screenshot names («IMG_2041.JPG»), downloads like «documento (3).pdf» and hash-like names
// carry no meaning; «Contratto affitto Milano.pdf» does.
//
//   if (qx::NameQuality::isDescriptive(name) && !renameClearNames) keepTheName();
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qx::NameQuality {

// The words of a file name that carry meaning, in order, repeats kept.
std::vector<std::string> meaningfulWords(std::string_view name);
// Two or more meaningful words.
bool isDescriptive(std::string_view name);
// The 84 words that carry no meaning in a file name.
const std::unordered_set<std::string>& genericWords();

}  // namespace qx::NameQuality
