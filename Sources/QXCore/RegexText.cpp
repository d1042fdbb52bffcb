/*
 * Runs ICU regular expressions over UTF-8 text by converting text, pattern and replacement to
 * UTF-16, matching there and converting the result back. Both public functions take the pattern
 * from a per-thread cache and build a new matcher for each call. Errors are not reported:
 * replacement falls back to the input text, and group extraction returns what it has collected so
 * far.
 */
#include "QXCore/RegexText.h"

#include "QXCore/IcuText.h"

#include <unicode/regex.h>

#include <map>
#include <memory>

namespace qx::regex {
namespace {

// Compiled patterns are immutable and shared by the matchers of one thread.
const icu::RegexPattern* compiled(std::string_view pattern) {
    thread_local std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> cache;
    if (auto it = cache.find(pattern); it != cache.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
    // A pattern that fails to compile is cached as null, so later calls on this thread get the
    // null back without compiling it again.
    if (U_FAILURE(status)) p.reset();
    return cache.emplace(std::string(pattern), std::move(p)).first->second.get();
}

}  // namespace

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    const icu::RegexPattern* p = compiled(pattern);
    icu::UnicodeString input = toUnicode(text);
    if (!p) return toUtf8(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return toUtf8(input);
    icu::UnicodeString out = m->replaceAll(toUnicode(replacement), status);
    return U_SUCCESS(status) ? toUtf8(out) : toUtf8(input);
}

std::vector<std::string> firstGroups(std::string_view text, std::string_view pattern) {
    std::vector<std::string> groups;
    const icu::RegexPattern* p = compiled(pattern);
    if (!p) return groups;
    icu::UnicodeString input = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status) || m->groupCount() < 1) return groups;
    while (m->find(status) && U_SUCCESS(status)) {
        // start(1) is -1 when group 1 took no part; a group that matched empty text does have a
        // start and adds an empty string.
        if (m->start(1, status) < 0) continue;
        groups.push_back(toUtf8(m->group(1, status)));
    }
    return groups;
}

}  // namespace qx::regex
