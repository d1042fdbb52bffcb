#include "QXReader/NameDateParser.h"

#include "QXCore/Calendar.h"
#include "QXCore/IcuText.h"
#include "QXCore/Text.h"

#include <unicode/regex.h>

#include <array>
#include <memory>

namespace qx::NameDateParser {
namespace {

// ICU's \d, like the desktop's regular expressions, also matches non-ASCII digits; such a
// group then fails to read as a number and the pattern gives nothing.
constexpr const char* kDashed =
    "((?:19|20)\\d{2})-(\\d{2})-(\\d{2})"
    "(?:[ _T]+(?:alle |at |um |\xC3\xA0 )?(\\d{1,2})[.:](\\d{2})[.:](\\d{2}))?";
constexpr const char* kCompact = "(?:^|[^\\d])((?:19|20)\\d{2})(\\d{2})(\\d{2})[_-](\\d{2})(\\d{2})(\\d{2})";

// Compiled once and never destroyed (readers may still run while the process exits);
// RegexPattern is immutable and hands out one matcher per call.
const std::array<std::unique_ptr<icu::RegexPattern>, 2>& patterns() {
    static const auto* compiled = [] {
        auto* out = new std::array<std::unique_ptr<icu::RegexPattern>, 2>;
        const char* sources[] = {kDashed, kCompact};
        for (size_t i = 0; i < out->size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            (*out)[i].reset(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(sources[i]), 0, parseError, status));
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

}  // namespace

std::optional<Instant> date(std::string_view text, std::string_view timeZoneId) {
    // Compared after NFC: a name copied from another system may spell «à» as "a" and a
    // combining accent, which the patterns' precomposed «à» would not match.
    const icu::UnicodeString haystack = toUnicode(text::nfc(text));
    std::optional<Calendar> calendar;
    for (const auto& pattern : patterns()) {
        if (!pattern) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(haystack, status));
        if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) continue;
        auto year = number(*m, 1), month = number(*m, 2), day = number(*m, 3);
        if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) continue;
        if (!calendar) calendar = Calendar::named(timeZoneId);
        // Lenient: an hour of 24 or a 31st of April carries into the next unit.
        return calendar->instant(*year, *month, *day, number(*m, 4).value_or(12), number(*m, 5).value_or(0),
                                 number(*m, 6).value_or(0));
    }
    return std::nullopt;
}

}  // namespace qx::NameDateParser
