// What the reader learns about a file without the model: capture date, place, camera,
// a date in the name, the file's own date and the site a download came from.
#pragma once

#include "QXCore/Text.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>

namespace qx {

struct Place {
    std::string city;         // as the city list spells it
    std::string countryCode;  // as the city list gives it

    bool operator==(const Place&) const = default;
};

struct HiddenFacts {
    std::optional<Instant> captureDate;
    std::optional<Place> place;
    std::optional<std::string> camera;
    std::optional<Instant> nameDate;
    Instant fileDate{};
    std::optional<std::string> downloadedFrom;  // host without a leading "www."
    bool placeFromFolder = false;               // place taken from a folder name, not GPS

    bool operator==(const HiddenFacts&) const = default;
};

// Keys are the field names; empty optionals are left out; "fileDate" and "placeFromFolder"
// are required when reading. Dates are written as UTC instant text.
void to_json(nlohmann::json& j, const Place& place);
void from_json(const nlohmann::json& j, Place& place);
void to_json(nlohmann::json& j, const HiddenFacts& facts);
void from_json(const nlohmann::json& j, HiddenFacts& facts);

// Instant coding shared by the value types: UTC "yyyy-MM-dd HH:mm:ss.SSS".
nlohmann::json encodeDate(Instant date);
Instant decodeDate(const nlohmann::json& j);

}  // namespace qx

template <>
struct std::hash<qx::Place> {
    size_t operator()(const qx::Place& p) const noexcept {
        size_t h = std::hash<std::string>{}(p.city);
        return h ^ (std::hash<std::string>{}(p.countryCode) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
