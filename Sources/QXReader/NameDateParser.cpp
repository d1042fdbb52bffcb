#include "QXReader/NameDateParser.h"

#include <unicode/gregocal.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>

#include <array>
#include <memory>

namespace qx::NameDateParser {
namespace {

// ICU's \d, like the desktop's regular expressions, also matches non-ASCII digits; such a
// group then fails to read as a number and the pattern gives nothing.
constexpr const char* kDashed =
    "((?:19|20)\\d{2})-(\\d{2})-(\\d{2})"
    "(?:[ _T]+(?:alle |at |um |\xC3\xA0 )?(\\d{1,2})[.:](\\d{2})[.:](\\d{2}))?";
constexpr const char* kCompact =
    "(?:^|[^\\d])((?:19|20)\\d{2})(\\d{2})(\\d{2})[_-](\\d{2})(\\d{2})(\\d{2})";

// Compiled once and never destroyed (readers may still run while the process exits);
// RegexPattern is immutable and hands out one matcher per call.
const std::array<std::unique_ptr<icu::RegexPattern>, 2>& patterns() {
    static const auto* compiled = [] {
        auto* out = new std::array<std::unique_ptr<icu::RegexPattern>, 2>;
        const char* sources[] = {kDashed, kCompact};
        for (size_t i = 0; i < out->size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            (*out)[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(sources[i]), 0,
                                                       parseError, status));
            if (U_FAILURE(status)) (*out)[i].reset();
        }
        return out;
    }();
    return *compiled;
}

// A group's value: nothing when the group took no part, is empty, or is not ASCII digits.
std::optional<int> number(icu::RegexMatcher& m, int group) {
    UErrorCode status = U_ZERO_ERROR;
    if (group > m.groupCount()) return std::nullopt;
    if (m.start(group, status) < 0 || U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text = m.group(group, status);
    if (U_FAILURE(status) || text.isEmpty() || text.length() > 9) return std::nullopt;
    int value = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        UChar c = text.charAt(i);
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::unique_ptr<icu::TimeZone> zone(std::string_view id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))));
}

// Lenient Gregorian conversion: excess values carry into the next unit. A wall time skipped
// by a daylight-saving change moves forward by the gap; one that occurs twice takes the
// earlier instant.
std::optional<Date> toDate(const icu::TimeZone& tz, int year, int month, int day, int hour,
                           int minute, int second) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(tz, status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.clear();
    calendar.setLenient(true);
    calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    calendar.set(year, month - 1, day, hour, minute, second);
    UDate ms = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date{} + std::chrono::duration_cast<Date::duration>(
                        std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

std::optional<Date> date(std::string_view text, std::string_view timeZoneId) {
    const icu::UnicodeString haystack =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::TimeZone> tz;
    for (const auto& pattern : patterns()) {
        if (!pattern) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(haystack, status));
        if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) continue;
        auto year = number(*m, 1), month = number(*m, 2), day = number(*m, 3);
        if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) continue;
        if (!tz) tz = zone(timeZoneId);
        auto result = toDate(*tz, *year, *month, *day, number(*m, 4).value_or(12),
                             number(*m, 5).value_or(0), number(*m, 6).value_or(0));
        if (result) return result;
    }
    return std::nullopt;
}

}  // namespace qx::NameDateParser
