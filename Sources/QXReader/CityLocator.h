// Names the town a file belongs to from the shipped city list (GeoNames towns of at least
// 1,000 people), without any network service:
//
//   const auto& locator = qx::CityLocator::shared();
//   locator.nearest(45.46, 9.19, 40);                 // Place{"Milano", "IT"} for an Italian user
//   locator.cityInPath("/home/me/Foto/Firenze/a.jpg"); // Place{"Firenze", "IT"}
//
// nearest() returns the listed town closest to a position (flat approximation with one cosine
// at the query latitude: d = 111.2 km x sqrt(dLat^2 + (cos(lat) dLon)^2), longitudes not
// wrapped) when it lies within maxKilometers; among equally near towns the earlier line wins.
// A 1-degree grid answers it in microseconds; the result is the same as scanning every town.
//
// cityInPath() looks at the three innermost folders holding the file, innermost first, and
// returns the first town of at least 50,000 people named by a run of 3, 2 or 1 of the folder's
// slug words (longest first, then leftmost); numbers are not words, a few ambiguous words
// ("nice", "como", ...) never name a town, and folders containing "~" or starting with "." are
// skipped.
//
// Display names: when the first preferred language begins with "it", or there is none, the
// best-known towns take their Italian names ("Milan" -> "Milano"); otherwise the list's name.
//
// A locator never changes once built; every call is thread-safe. The shared locator is built
// once, on first use; without the city file it is empty and answers nothing.
#pragma once

#include "QXCore/HiddenFacts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx {

class CityLocator {
public:
    // Returns the user's first preferred language ("it", "en_GB", ...), or "" when none.
    using LanguageProvider = std::function<std::string()>;

    // The process's locator over cities.tsv from resourcePath().
    static const CityLocator& shared();
    // $QUILLMERE_CITIES when set, else ../share/quillmere/cities.tsv beside the running
    // program when present, else the copy in the source tree.
    static std::filesystem::path resourcePath();
    // First entry of $LANGUAGE, else the language of $LC_ALL, $LC_MESSAGES, $LANG; "" for
    // none, "C" or "POSIX".
    static std::string systemFirstLanguage();

    // Loads a city file; a missing or unreadable file gives an empty locator.
    explicit CityLocator(const std::filesystem::path& file, LanguageProvider language = systemFirstLanguage);
    // Builds from the text of a city list (same format as the file).
    static CityLocator fromText(std::string_view tsv, LanguageProvider language = systemFirstLanguage);

    std::optional<Place> nearest(double latitude, double longitude, double maxKilometers) const;
    // `file` is the file's own path; its last component is not examined.
    std::optional<Place> cityInPath(const std::filesystem::path& file) const;

    size_t size() const { return cities_.size(); }

    // Italian display names keyed by "<list name>|<country code>".
    static const std::unordered_map<std::string, std::string>& aliases();
    // Folder words never read as towns.
    static const std::unordered_set<std::string>& ambiguousWords();

private:
    struct City {
        std::string name;
        double lat = 0;
        double lon = 0;
        std::string cc;
        int64_t population = 0;
    };

    explicit CityLocator(LanguageProvider language) : language_(std::move(language)) {}
    void load(std::string_view tsv);
    void buildIndexes();
    Place placeFor(const City& city) const;
    // Index and squared distance (in degrees) of the nearest town, or -1.
    std::pair<int64_t, double> nearestIndex(double latitude, double longitude, double radiusDegrees) const;

    std::vector<City> cities_;
    std::unordered_map<std::string, uint32_t> byName_;  // slug key -> city index
    // Grid of 1-degree cells, 180 rows of 360 columns, as offsets into cellCities_;
    // towns with coordinates off the globe sit in offGrid_ and are always scanned.
    std::vector<uint32_t> cellStart_;
    std::vector<uint32_t> cellCities_;
    std::vector<uint32_t> offGrid_;
    LanguageProvider language_;
};

}  // namespace qx
