/*
 * Turns the facts about a file into JSON and back. Both directions share encodeDate and
 * decodeDate, so the date format is decided in one place. Bad input is reported by exceptions of
 * the JSON library, so a caller can catch one family of errors for a wrong type, a missing key or
 * an unreadable date.
 */
#include "QXCore/HiddenFacts.h"

#include <nlohmann/json.hpp>

namespace qx {

nlohmann::json encodeDate(Instant date) {
    return text::formatInstant(date);
}

// get_ref throws when the value is not a string, so a number or null never reaches the parser.
Instant decodeDate(const nlohmann::json& j) {
    const auto& s = j.get_ref<const std::string&>();
    if (auto date = text::parseInstant(s)) return *date;
    throw nlohmann::json::other_error::create(502, "Invalid date text " + s, &j);
}

void to_json(nlohmann::json& j, const Place& place) {
    j = {{"city", place.city}, {"countryCode", place.countryCode}};
}

void from_json(const nlohmann::json& j, Place& place) {
    place.city = j.at("city").get<std::string>();
    place.countryCode = j.at("countryCode").get<std::string>();
}

void to_json(nlohmann::json& j, const HiddenFacts& facts) {
    // Starting from an empty object drops whatever j held before, so an absent optional cannot
    // leave an old key behind.
    j = nlohmann::json::object();
    if (facts.captureDate) j["captureDate"] = encodeDate(*facts.captureDate);
    if (facts.place) j["place"] = *facts.place;
    if (facts.camera) j["camera"] = *facts.camera;
    if (facts.nameDate) j["nameDate"] = encodeDate(*facts.nameDate);
    j["fileDate"] = encodeDate(facts.fileDate);
    if (facts.downloadedFrom) j["downloadedFrom"] = *facts.downloadedFrom;
    j["placeFromFolder"] = facts.placeFromFolder;
}

void from_json(const nlohmann::json& j, HiddenFacts& facts) {
    // An explicit null reads the same as a missing key. The required fields below use at()
    // directly and throw when absent.
    auto has = [&](const char* key) { return j.contains(key) && !j.at(key).is_null(); };
    facts.captureDate = has("captureDate") ? std::optional(decodeDate(j.at("captureDate"))) : std::nullopt;
    facts.place = has("place") ? std::optional(j.at("place").get<Place>()) : std::nullopt;
    facts.camera = has("camera") ? std::optional(j.at("camera").get<std::string>()) : std::nullopt;
    facts.nameDate = has("nameDate") ? std::optional(decodeDate(j.at("nameDate"))) : std::nullopt;
    facts.fileDate = decodeDate(j.at("fileDate"));
    facts.downloadedFrom =
        has("downloadedFrom") ? std::optional(j.at("downloadedFrom").get<std::string>()) : std::nullopt;
    facts.placeFromFolder = j.at("placeFromFolder").get<bool>();
}

}  // namespace qx
