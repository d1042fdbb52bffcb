/*
 * Implements the text helpers on top of ICU: most functions convert to UTF-16, work there and
 * convert back, while the byte-limited prefix walks the UTF-8 directly. The grapheme functions
 * share one break iterator per thread, so each must set its own text before moving it. When that
 * iterator is unavailable they fall back to simpler results instead of failing. Instants are
 * converted to and from text through the C calendar functions in UTC.
 */
#include "QXCore/Text.h"

#include "QXCore/IcuText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace qx::text {
namespace {

// Character break iterators are expensive to build; one per thread is reused.
icu::BreakIterator* characterBreaker() {
    // A failed creation leaves null for the rest of the thread's life, so callers must check the
    // pointer.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return breaker.get();
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(s.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    while (i < length) {
        UChar32 c;
        // U8_NEXT advances i and gives a negative value for an ill-formed sequence, including one
        // cut off by the end of the text.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string validUtf8(std::string_view s) {
    return isValidUtf8(s) ? std::string(s) : toUtf8(toUnicode(s));
}

std::string nfc(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString u = toUnicode(s);
    // The validity test is needed because u holds replacement characters for bad bytes: it can be
    // normalized while s itself is not valid UTF-8.
    if (normalizer->isNormalized(u, status) && U_SUCCESS(status) && isValidUtf8(s)) return std::string(s);
    // A failed check must not stop the normalization, since ICU calls do nothing when they are
    // handed a failure status.
    status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer->normalize(u, status);
    return U_SUCCESS(status) ? toUtf8(out) : toUtf8(u);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || nfc(a) == nfc(b);
}

std::string lowercased(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

size_t graphemeCount(std::string_view s) {
    if (s.empty()) return 0;
    icu::UnicodeString u = toUnicode(s);
    icu::BreakIterator* it = characterBreaker();
    // Falls back to code points, so "e" followed by U+0301 counts as 2 instead of 1.
    if (!it) return static_cast<size_t>(u.countChar32());
    // The iterator refers to u without owning it, so u must stay alive and unchanged while the
    // loop runs. It starts at 0, and each next() passes one cluster.
    it->setText(u);
    size_t count = 0;
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++count;
    return count;
}

std::string graphemePrefix(std::string_view s, size_t count) {
    icu::UnicodeString u = toUnicode(s);
    icu::BreakIterator* it = characterBreaker();
    if (!it) return toUtf8(u.tempSubString(0, u.moveIndex32(0, static_cast<int32_t>(count))));
    it->setText(u);
    int32_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        // Boundaries are UTF-16 offsets: for "e", U+0301, "x" and a count of 1, end is 2.
        end = next;
    }
    return toUtf8(u.tempSubString(0, end));
}

std::string utf8PrefixWithin(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    size_t end = 0;
    // Over a UTF-8 UText the break positions are byte offsets: one pass, no conversions.
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    icu::BreakIterator* it = characterBreaker();
    if (U_SUCCESS(status) && it) {
        it->setText(utext, status);
        if (U_SUCCESS(status)) {
            // Boundaries rise, so the first one past the budget ends the search. "aà" with a
            // precomposed "à" has boundaries at 1 and 3; a budget of 2 keeps "a".
            for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE && size_t(pos) <= maxBytes; pos = it->next())
                end = size_t(pos);
        }
        // Detach before the UText goes: the iterator keeps a shallow clone of it.
        icu::UnicodeString none;
        it->setText(none);
    }
    utext_close(utext);
    // Also reached when the iterator or the UText could not be used. For "a" with two U+0301
    // marks, 5 bytes in one cluster, a budget of 4 gives code point ends 1, 3 and 5, so 3 bytes
    // are kept.
    if (end == 0) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        int32_t i = 0;
        const auto length = static_cast<int32_t>(s.size());
        while (i < length) {
            int32_t next = i;
            UChar32 c;
            U8_NEXT(bytes, next, length, c);
            if (size_t(next) > maxBytes) break;
            i = next;
        }
        end = size_t(i);
    }
    return std::string(s.substr(0, end));
}

std::string graphemeSuffix(std::string_view s, size_t count) {
    icu::UnicodeString u = toUnicode(s);
    icu::BreakIterator* it = characterBreaker();
    if (!it) return toUtf8(u);
    it->setText(u);
    // Starting at the end makes a count of 0 give "". For "abc" and a count of 2, start goes 3, 2,
    // 1 and the result is "bc".
    int32_t start = u.length();
    it->last();
    for (size_t i = 0; i < count; ++i) {
        int32_t previous = it->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
    }
    return toUtf8(u.tempSubString(start));
}

std::string trimmed(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end) {
        UChar32 c = u.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // char32At returns the full code point even when the index is on a trail surrogate, so the
        // step back below covers both units.
        UChar32 c = u.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    // Untouched valid text is returned as its original bytes; otherwise the result is converted
    // back from UTF-16.
    if (start == 0 && end == u.length() && isValidUtf8(s)) return std::string(s);
    return toUtf8(u.tempSubString(start, end - start));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isAsciiDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> asciiNumber(std::string_view s) {
    // Nine digits reach at most 999999999, below the limit of a 32-bit int. Leading zeros are
    // accepted, so "007" gives 7.
    if (s.size() > 9 || !isAsciiDigits(s)) return std::nullopt;
    int value = 0;
    for (char c : s) value = value * 10 + (c - '0');
    return value;
}

std::string formatInstant(Instant date) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(date.time_since_epoch()).count();
    // Division truncates toward zero, so negative values are shifted to round down and keep millis
    // in 0 to 999. For ms = -1 this gives second -1 and millis 999, which is 1969-12-31
    // 23:59:59.999.
    time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

std::optional<Instant> parseInstant(std::string_view text) {
    int year, month, day, hour, minute, second, millis = 0;
    std::string s(text);
    int consumed = 0;
    // %n stores how many characters were read but does not count as a field, so a full match
    // returns 6.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) !=
        6) {
        return std::nullopt;
    }
    if (static_cast<size_t>(consumed) < s.size()) {
        if (s[consumed] != '.' || std::sscanf(s.c_str() + consumed + 1, "%3d", &millis) != 1) return std::nullopt;
    }
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, matching gmtime_r in formatInstant; mktime would apply the
    // local time zone.
    const time_t seconds = timegm(&tm);
    return Instant(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
}

}  // namespace qx::text
