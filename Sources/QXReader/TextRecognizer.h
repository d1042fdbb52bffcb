// Text recognition with tesseract in Italian, English, German, French and Spanish (in that
// order of preference). Returns the recognised lines joined with "\n", top to bottom;
// failures give an empty or partial text. Thread-safe: engines are loaded once and kept in a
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
