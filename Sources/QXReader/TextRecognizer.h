// Text recognition with tesseract in Italian, English, German, French and Spanish (in that
// order of preference). Returns the recognised lines joined with "\n", top to bottom;
// failures give an empty or partial text. Blank margins around the content are cut away first
// (a card scanned on a whole page), and such a page that reads as next to nothing is also read
// turned by a quarter, a half and three quarters, keeping the surest reading. Tesseract runs
// one thread per page (OMP_THREAD_LIMIT=1 unless the environment sets a limit). Thread-safe: engines are loaded once and kept in a
// small pool, one engine per concurrent caller, since loading the five languages costs far
// more than recognising a page.
#pragma once

#include "QXCore/RgbImage.h"

#include <string>

namespace qx::TextRecognizer {

inline constexpr const char* kLanguages = "ita+eng+deu+fra+spa";

std::string recognize(const RgbImage& image);

// Whether an engine with the five languages could be loaded.
bool available();

}  // namespace qx::TextRecognizer
