/*
 * Loads a tab-separated list of towns and answers two questions: which town lies nearest a
 * coordinate, and which town a folder name mentions. load() fills cities_, and buildIndexes() then
 * derives a name map and a grid of one-degree cells; both hold positions in cities_, so the list
 * must not be reordered afterwards. nearest() goes through the grid and cityInPath() through the
 * name map, and both leave it to placeFor() to choose the Italian or the listed name. When the
 * file cannot be read the list is empty and both lookups return nothing.
 */
#include "QXReader/CityLocator.h"

#include "QXCore/Slug.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace qx {
namespace {

// Serves both axes, because nearestIndex() first scales longitude differences by the cosine of the
// latitude.
constexpr double kKilometresPerDegree = 111.2;
constexpr double kPi = 3.141592653589793;
constexpr int kRows = 180;
constexpr int kColumns = 360;
// Applies to names found in folders only; nearest() accepts a town of any size.
constexpr int64_t kFolderTownPopulation = 50000;

// A decimal number the way the desktop's number parsing reads one: optional sign, digits,
// fraction, exponent; "inf" and "nan" included. The whole field must be used.
std::optional<double> readDouble(std::string_view field) {
    // from_chars takes no leading plus, so one is dropped here; "++5" is still refused.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// A number too large for int64_t gives nullopt, which load() counts as population 0.
std::optional<int64_t> readInteger(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.front() == '+') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

bool isDecimalInteger(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty pieces are kept, so an empty column does not shift the ones after it; an empty text gives
// one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// readDouble() lets "inf" and "nan" through. They are refused here, before rowOf() and columnOf()
// would cast them to int, which is undefined for such values.
bool onGrid(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}
int rowOf(double lat) {
    // Latitude 45.46 falls in row 135; exactly 90 would give row 180 and is clamped into the last
    // one, 179.
    return std::clamp(static_cast<int>(std::floor(lat + 90)), 0, kRows - 1);
}
int columnOf(double lon) {
    // Longitude 9.19 falls in column 189; 180 is clamped to 359.
    return std::clamp(static_cast<int>(std::floor(lon + 180)), 0, kColumns - 1);
}

// "C", "POSIX" and "C.UTF-8" count as no language. Anything else comes back whole, such as
// "it_IT.UTF-8", so callers test its beginning.
std::string languageOfLocale(const char* value) {
    if (!value || !*value) return {};
    std::string locale(value);
    if (locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return {};
    return locale;
}

}  // namespace

// Keyed by listed name and country code. buildIndexes() uses the table to make a town findable
// under its Italian name too, and placeFor() to show that name. A key has to match the list's
// spelling byte for byte, accents included.
const std::unordered_map<std::string, std::string>& CityLocator::aliases() {
    static const std::unordered_map<std::string, std::string> table = {
        {"Milan|IT", "Milano"},
        {"Rome|IT", "Roma"},
        {"Naples|IT", "Napoli"},
        {"Turin|IT", "Torino"},
        {"Venice|IT", "Venezia"},
        {"Florence|IT", "Firenze"},
        {"Genoa|IT", "Genova"},
        {"Padua|IT", "Padova"},
        {"Syracuse|IT", "Siracusa"},
        {"Mantua|IT", "Mantova"},
        {"London|GB", "Londra"},
        {"Edinburgh|GB", "Edimburgo"},
        {"Paris|FR", "Parigi"},
        {"Nice|FR", "Nizza"},
        {"Marseille|FR", "Marsiglia"},
        {"Lyon|FR", "Lione"},
        {"Munich|DE", "Monaco di Baviera"},
        {"Berlin|DE", "Berlino"},
        {"Cologne|DE", "Colonia"},
        {"Warsaw|PL", "Varsavia"},
        {"Krak\xC3\xB3w|PL", "Cracovia"},
        {"Gda\xC5\x84sk|PL", "Danzica"},
        {"Lisbon|PT", "Lisbona"},
        {"Prague|CZ", "Praga"},
        {"Brussels|BE", "Bruxelles"},
        {"Moscow|RU", "Mosca"},
        {"Athens|GR", "Atene"},
        {"Sevilla|ES", "Siviglia"},
        {"Barcelona|ES", "Barcellona"},
        {"Geneva|CH", "Ginevra"},
        {"Z\xC3\xBCrich|CH", "Zurigo"},
        {"Copenhagen|DK", "Copenaghen"},
        {"Dubrovnik|HR", "Ragusa di Dalmazia"},
        {"New York City|US", "New York"},
        {"Cairo|EG", "Il Cairo"},
    };
    return table;
}

// Town names that are also everyday words or otherwise doubtful in a folder name. They are
// compared with a whole phrase, so "salt" alone is passed over while "salt-lake-city" can still be
// looked up.
const std::unordered_set<std::string>& CityLocator::ambiguousWords() {
    static const std::unordered_set<std::string> words = {
        "mobile",   "reading", "nice",     "bath",   "split",        "orange",     "media",   "salt",
        "sale",     "bra",     "progress", "temple", "independence", "university", "college", "union",
        "victoria", "regina",  "marina",   "como",   "carpi",        "rho",        "monza",   "lecco",
    };
    return words;
}

std::string CityLocator::systemFirstLanguage() {
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        for (std::string_view entry : split(list, ':')) {
            // The first non-empty entry decides, even when it is "C" and gives no language; later
            // entries are not tried.
            if (!entry.empty()) return languageOfLocale(std::string(entry).c_str());
        }
    }
    // The usual precedence of locale variables: the first one set and not empty wins.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return languageOfLocale(value);
    }
    return {};
}

// The environment variable wins without a check that the file exists. Next comes the data
// directory beside the program's own: /usr/bin/app leads to /usr/share/quillmere/cities.tsv. An
// empty path as the last resort simply leaves the list empty.
std::filesystem::path CityLocator::resourcePath() {
    if (const char* overridden = std::getenv("QUILLMERE_CITIES"); overridden && *overridden) return overridden;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto installed = exe.parent_path().parent_path() / "share" / "quillmere" / "cities.tsv";
        if (std::filesystem::is_regular_file(installed, ec)) return installed;
    }
#ifdef QX_READER_SOURCE_RESOURCES
    return std::filesystem::path(QX_READER_SOURCE_RESOURCES) / "cities.tsv";
#else
    return {};
#endif
}

// Never destroyed, so that readers still running while the process exits keep a valid list.
const CityLocator& CityLocator::shared() {
    // The list is read on the first call; threads arriving meanwhile wait for that one load.
    static const CityLocator* locator = new CityLocator(resourcePath());
    return *locator;
}

CityLocator::CityLocator(const std::filesystem::path& file, LanguageProvider language)
    : language_(std::move(language)) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (in || in.eof()) load(text.str());
    }
    // Runs even when nothing was loaded, so that cellStart_ has its full length.
    buildIndexes();
}

CityLocator CityLocator::fromText(std::string_view tsv, LanguageProvider language) {
    CityLocator locator(std::move(language));
    locator.load(tsv);
    locator.buildIndexes();
    return locator;
}

// Columns are name, latitude, longitude, country code and, optionally, population. A line with too
// few columns or an unreadable coordinate is dropped alone. A town without a readable population
// gets 0, which keeps it out of cityInPath().
void CityLocator::load(std::string_view tsv) {
    cities_.reserve(35000);
    for (std::string_view line : split(tsv, '\n')) {
        if (line.empty()) continue;
        auto fields = split(line, '\t');
        if (fields.size() < 4) continue;
        auto lat = readDouble(fields[1]);
        auto lon = readDouble(fields[2]);
        if (!lat || !lon) continue;
        int64_t population = fields.size() >= 5 ? readInteger(fields[4]).value_or(0) : 0;
        cities_.push_back(City{std::string(fields[0]), *lat, *lon, std::string(fields[3]), population});
    }
}

void CityLocator::buildIndexes() {
    // Name index: a shared key goes to the most populous town, the earlier line among equals.
    const auto& alias = aliases();
    for (uint32_t i = 0; i < cities_.size(); ++i) {
        const City& city = cities_[i];
        auto found = alias.find(city.name + "|" + city.cc);
        // Milan|IT is entered under both "milan" and "milano"; a town without an alias has an
        // empty second key, skipped below.
        std::string keys[] = {Slug::make(city.name), found == alias.end() ? std::string() : Slug::make(found->second)};
        for (auto& key : keys) {
            if (key.empty()) continue;
            auto [it, inserted] = byName_.try_emplace(std::move(key), i);
            if (!inserted && cities_[it->second].population < city.population) it->second = i;
        }
    }

    // Counting sort into the grid keeps each cell's towns in file order.
    cellStart_.assign(kRows * kColumns + 1, 0);
    // Each count goes one cell further on, leaving element 0 at zero for the running sum.
    for (uint32_t i = 0; i < cities_.size(); ++i) {
        const City& c = cities_[i];
        if (onGrid(c.lat, c.lon))
            ++cellStart_[rowOf(c.lat) * kColumns + columnOf(c.lon) + 1];
        else
            offGrid_.push_back(i);
    }
    // Counts of 2, 0 and 3 stand as 0, 2, 0, 3 and become 0, 2, 2, 5. Cell c then owns cellCities_
    // from cellStart_[c] up to, not including, cellStart_[c + 1].
    for (size_t cell = 1; cell < cellStart_.size(); ++cell) cellStart_[cell] += cellStart_[cell - 1];
    cellCities_.resize(cellStart_.back());
    // The next free place in each cell; a copy, because cellStart_ has to keep the beginnings.
    std::vector<uint32_t> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (uint32_t i = 0; i < cities_.size(); ++i) {
        const City& c = cities_[i];
        if (onGrid(c.lat, c.lon)) cellCities_[fill[rowOf(c.lat) * kColumns + columnOf(c.lon)]++] = i;
    }
}

Place CityLocator::placeFor(const City& city) const {
    // Asked at every call, so a changed answer takes effect without rebuilding. No language at all
    // is treated as Italian.
    const std::string language = language_ ? language_() : std::string();
    if (language.empty() || language.rfind("it", 0) == 0) {
        auto found = aliases().find(city.name + "|" + city.cc);
        if (found != aliases().end()) return Place{found->second, city.cc};
    }
    return Place{city.name, city.cc};
}

// Returns a position in cities_, or -1, with the squared distance in degrees. The radius only
// limits which cells are visited: a town in a visited cell may lie beyond it, so the caller has to
// test the distance.
std::pair<int64_t, double> CityLocator::nearestIndex(double latitude, double longitude, double radiusDegrees) const {
    // Degrees of longitude shrink towards the poles: at latitude 60 one counts as half a degree of
    // latitude.
    const double k = std::cos(latitude * kPi / 180.0);
    int64_t best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    auto consider = [&](uint32_t i) {
        const City& c = cities_[i];
        const double dy = c.lat - latitude;
        const double dx = k * (c.lon - longitude);
        // Squares rank towns as well as roots would. A town with a NaN coordinate gives NaN, which
        // fails both comparisons.
        const double d = dy * dy + dx * dx;
        // Cells are visited out of file order, so ties fall back to the earlier line.
        if (d < bestDistance || (d == bestDistance && best >= 0 && i < best)) {
            bestDistance = d;
            best = i;
        }
    };

    // Every town within the radius lies in the box of cells below: |dLat| <= r and
    // |cos(lat) dLon| <= r. A cell is skipped when even its nearest corner is farther than
    // the best town so far.
    const bool bounded = std::isfinite(latitude) && std::isfinite(longitude) && radiusDegrees < 180;
    // A box needs a finite centre, and a radius of 180 or more (or NaN) gains nothing from one.
    // For a point that is not finite, every distance is NaN or infinite and best stays -1.
    if (!bounded) {
        for (uint32_t i = 0; i < cities_.size(); ++i) consider(i);
        return {best, bestDistance};
    }
    // At latitude 60 a radius of 1 degree reaches 2 degrees of longitude either way. Next to a
    // pole the quotient would explode, and 400 already spans all columns for a longitude within
    // 180 either way.
    const double lonHalfWidth = std::abs(k) < 1e-9 ? 400.0 : radiusDegrees / std::abs(k);
    const double rowLow = std::floor(latitude - radiusDegrees + 90),
                 rowHigh = std::floor(latitude + radiusDegrees + 90);
    const double colLow = std::floor(longitude - lonHalfWidth + 180),
                 colHigh = std::floor(longitude + lonHalfWidth + 180);
    // The bounds stay doubles until they are clamped, since casting one outside int's range is
    // undefined.
    if (rowHigh >= 0 && rowLow < kRows && colHigh >= 0 && colLow < kColumns) {
        const int r0 = static_cast<int>(std::max(0.0, rowLow)),
                  r1 = static_cast<int>(std::min<double>(kRows - 1, rowHigh));
        const int c0 = static_cast<int>(std::max(0.0, colLow)),
                  c1 = static_cast<int>(std::min<double>(kColumns - 1, colHigh));
        const double limit = radiusDegrees * radiusDegrees;
        for (int row = r0; row <= r1; ++row) {
            const double south = row - 90.0, north = south + 1;
            // Zero when the point's latitude lies within the row; from 45.5 to the row 47 to 48 it
            // is 1.5.
            const double dy = latitude < south ? south - latitude : (latitude > north ? latitude - north : 0);
            for (int col = c0; col <= c1; ++col) {
                const double west = col - 180.0, east = west + 1;
                const double dx = k * (longitude < west ? west - longitude : (longitude > east ? longitude - east : 0));
                const double bound = dy * dy + dx * dx;
                // Strictly greater: a cell that could only equal the best is still visited, as it
                // may hold an earlier line.
                if (bound > limit || bound > bestDistance) continue;
                const size_t cell = static_cast<size_t>(row) * kColumns + col;
                for (uint32_t at = cellStart_[cell]; at < cellStart_[cell + 1]; ++at) consider(cellCities_[at]);
            }
        }
    }
    // These towns are in no cell, so they are compared whatever the box was.
    for (uint32_t i : offGrid_) consider(i);
    return {best, bestDistance};
}

std::optional<Place> CityLocator::nearest(double latitude, double longitude, double maxKilometers) const {
    // Written as a negation so that NaN is refused along with negative distances.
    if (cities_.empty() || !(maxKilometers >= 0)) return std::nullopt;
    // A little slack so that rounding never drops a town the final test accepts.
    const double radius = maxKilometers / kKilometresPerDegree * (1 + 1e-9) + 1e-9;
    // 50 km gives a radius of about 0.45 degrees.
    auto [best, squared] = nearestIndex(latitude, longitude, radius);
    if (best < 0) return std::nullopt;
    // The exact limit is applied here: 0.3 degrees come to 33.36 km, which passes for 50 and not
    // for 30.
    if (!(std::sqrt(squared) * kKilometresPerDegree <= maxKilometers)) return std::nullopt;
    return placeFor(cities_[best]);
}

// Looks at the last three folders, the deepest first, and never at the file's own name. The first
// acceptable phrase wins, so a town in a deeper folder beats a larger one higher up.
std::optional<Place> CityLocator::cityInPath(const std::filesystem::path& file) const {
    if (byName_.empty()) return std::nullopt;
    std::vector<std::string> folders;
    for (const auto& part : file.parent_path()) folders.push_back(part.string());
    const size_t first = folders.size() > 3 ? folders.size() - 3 : 0;
    // Compares before decrementing, so f never wraps below zero. With six parts it takes the
    // values 5, 4 and 3.
    for (size_t f = folders.size(); f-- > first;) {
        const std::string& folder = folders[f];
        if (folder.empty() || folder.find('~') != std::string::npos || folder.front() == '.') continue;
        const std::string slug = Slug::make(folder);
        std::vector<std::string> words;
        for (std::string_view piece : split(slug, '-')) {
            // Numbers go before phrases are built: "2019-reggio-emilia" leaves "reggio" and
            // "emilia".
            if (!piece.empty() && !isDecimalInteger(piece)) words.emplace_back(piece);
        }
        // Longer phrases come first, so a town of several words is tried before its single words:
        // a b c gives a-b-c, a-b, b-c, a, b, c. Without words n starts at 0 and the loop does not
        // run.
        for (size_t n = std::min<size_t>(3, words.size()); n >= 1; --n) {
            for (size_t start = 0; start + n <= words.size(); ++start) {
                std::string phrase = words[start];
                for (size_t w = start + 1; w < start + n; ++w) phrase += "-" + words[w];
                if (ambiguousWords().count(phrase)) continue;
                auto found = byName_.find(phrase);
                // The name map already holds the most populous town of that name, so if this one
                // is too small no namesake would do. The search goes on with the next phrase.
                if (found != byName_.end() && cities_[found->second].population >= kFolderTownPopulation) {
                    return placeFor(cities_[found->second]);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace qx
