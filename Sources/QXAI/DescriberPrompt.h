// The model-free half of the describer: the instruction text for one file, and the cleaning
// of the model's answer against what the reader already knows (kind, document date, sender).
//
//   qx::DescribeRequest request{fileName, guessedKind, text, image, facts, language};
//   std::string prompt = qx::DescriberPrompt::prompt(request);
//   qx::FileCard clean = qx::DescriberPrompt::sanitize(decodedCard, request);
//   qx::DescriberPrompt::dateAppears("2024-03", "Fattura del 15/03/2024");   // true
//
// Pure functions: thread-safe, no side effects, never fail.
#pragma once

#include "QXCore/YearMonth.h"

#include "QXCore/FileCard.h"
#include "QXCore/HiddenFacts.h"
#include "QXCore/RgbImage.h"
#include "QXCore/Vocabulary.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qx {

struct DescribeRequest {
    std::string fileName;  // written into the prompt
    FileKind guessedKind = FileKind::other;
    std::string text;               // text read from the file; may be empty
    std::optional<RgbImage> image;  // shown to the model when the reader made one
    HiddenFacts facts;
    NamingLanguage language = NamingLanguage::italian;  // of the description and the summary
};

}  // namespace qx

namespace qx::DescriberPrompt {

// The instruction text. The file's text enters capped at its first 2000 characters.
std::string prompt(const DescribeRequest& request);

// Kind from the reader's guess, a document's date only when the text mentions it, and
// empty, "null" or unsupported one- and two-letter sources dropped. Other fields pass.
FileCard sanitize(const FileCard& card, const DescribeRequest& request);

// Year-month pairs (years 1970-2100) the text mentions: numeric dates in day-month-year,
// year-month(-day) and month-year order, and Italian or English month words before a year.
std::unordered_set<YearMonth> datesMentioned(std::string_view text);

// Whether "YYYY-MM" (further "-" pieces ignored) is among datesMentioned(text).
bool dateAppears(std::string_view date, std::string_view text);

}  // namespace qx::DescriberPrompt
