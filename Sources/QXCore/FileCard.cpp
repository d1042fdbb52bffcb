/*
 * Converts a FileCard to and from JSON and builds the schema for it. nlohmann finds to_json and
 * from_json by their namespace, so encode and decode reach them through the library's own
 * conversions. Failures in from_json travel as exceptions up to decode, which turns them into an
 * Error.
 */
#include "QXCore/FileCard.h"

#include <nlohmann/json.hpp>

namespace qx {

void to_json(nlohmann::json& j, const FileCard& card) {
    j = nlohmann::json::object();
    j["kind"] = card.kind;
    if (card.source) j["source"] = *card.source;
    j["type"] = card.type;
    if (card.date) j["date"] = *card.date;
    j["description"] = card.description;
    j["summary"] = card.summary;
}

namespace {
// A missing key and an explicit null both read as nothing: the schema asks for null, while to_json
// leaves the key out. A value that is not a string throws.
std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

// at() throws on a missing key, which may leave card partly filled; decode then discards it.
void from_json(const nlohmann::json& j, FileCard& card) {
    card.kind = j.at("kind").get<FileKind>();
    card.source = optionalText(j, "source");
    card.type = j.at("type").get<DocumentType>();
    card.date = optionalText(j, "date");
    card.description = j.at("description").get<std::string>();
    card.summary = j.at("summary").get<std::string>();
}

Result<FileCard> FileCard::decode(std::string_view json) {
    try {
        auto parsed = nlohmann::json::parse(json);
        if (!parsed.is_object()) return Error("The data couldn't be read because it isn't in the correct format.");
        return parsed.get<FileCard>();
    } catch (const std::exception& e) {
        return Error(std::string("The data couldn't be read because it isn't in the correct format. ") + e.what());
    }
}

std::string FileCard::encode() const {
    // Keys come out in alphabetical order, not in that of to_json. The strings must be valid
    // UTF-8, or dump() throws.
    return nlohmann::json(*this).dump();
}

const std::string& FileCard::jsonSchema() {
    // Function-local static: initialised once, thread-safe.
    static const std::string schema = [] {
        std::string types;
        for (DocumentType type : allCases<DocumentType>()) {
            if (!types.empty()) types += ',';
            types += '"';
            types += rawValue(type);
            types += '"';
        }
        // Type names are inserted without escaping, so they must hold no quotes or backslashes.
        // The kinds are spelled out by hand and must be kept in step with FileKind.
        return std::string(
                   R"({"type":"object","properties":{"kind":{"type":"string","enum":["document","photo","screenshot"]},"source":{"type":["string","null"]},"type":{"type":"string","enum":[)") +
               types +
               R"(]},"date":{"type":["string","null"]},"description":{"type":"string"},"summary":{"type":"string"}},"required":["kind","source","type","date","description","summary"],"additionalProperties":false})";
    }();
    return schema;
}

}  // namespace qx
