// FileCard: the vision-language model's answer about one file, and the JSON Schema that
// constrains its generation.
//
//   auto card = qx::FileCard::decode(answerText);        // Result<FileCard>
//   std::string json = card->encode();                    // absent source/date are left out
//   const std::string& schema = qx::FileCard::jsonSchema(); // thread-safe, built once
#pragma once

#include "QXCore/Error.h"
#include "QXCore/Vocabulary.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace qx {

struct FileCard {
    FileKind kind = FileKind::document;
    std::optional<std::string> source;
    DocumentType type = DocumentType::other;
    std::optional<std::string> date;  // "YYYY-MM" as the model wrote it; unchecked
    std::string description;
    std::string summary;

    bool operator==(const FileCard&) const = default;

    // One JSON object; other keys are ignored; a missing required key, a wrong JSON type or
    // an unknown raw value is a decoding error.
    static Result<FileCard> decode(std::string_view json);
    std::string encode() const;

    // 636 characters, one line, the 28 document types in declaration order.
    static const std::string& jsonSchema();
};

void to_json(nlohmann::json& j, const FileCard& card);
void from_json(const nlohmann::json& j, FileCard& card);

}  // namespace qx
