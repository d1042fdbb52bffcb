/*
 * Reduces text to lower-case ASCII letters and digits joined by single hyphens, and splits that
 * form into words. Pure ASCII input goes straight through the writer; other input is first folded
 * to UTF-16 code points that are ASCII where possible. Both paths end in the same writer, so they
 * agree on separators and case. Word splitting works on the finished slug, which is why the stop
 * words must be spelled in slug form.
 */
#include "QXCore/Slug.h"

#include "QXCore/IcuText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qx::Slug {
namespace {

bool isAsciiAlnum(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Appends kept characters and one "-" for each run of others; the caller trims the tail.
struct SlugWriter {
    std::string out;
    // False at the start, so leading separators write nothing; " a--B" becomes "a-b".
    bool previousKept = false;
    void put(uint32_t c) {
        if (isAsciiAlnum(c)) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            previousKept = true;
        } else {
            if (previousKept) out.push_back('-');
            previousKept = false;
        }
    }
    std::string finish() {
        while (!out.empty() && out.back() == '-') out.pop_back();
        // The text is moved out, so a writer serves for one slug.
        return std::move(out);
    }
};

// Folding: width (full-width ASCII forms to ASCII), full case folding (ß -> ss, ligatures
// split), then canonical decomposition with combining marks dropped (à -> a). A letter that
// is still not ASCII afterwards (ł, ø, Cyrillic, CJK, emoji) is a separator.
icu::UnicodeString fold(std::string_view text) {
    icu::UnicodeString u = toUnicode(text);
    icu::UnicodeString widthFolded;
    // Reserves room for the whole text, then releases the buffer with length 0 so that the appends
    // below start from an empty string.
    widthFolded.getBuffer(u.length());
    widthFolded.releaseBuffer(0);
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        // For example U+FF21 minus 0xFEE0 is 0x41, a plain "A".
        if (c >= 0xFF01 && c <= 0xFF5E)
            c -= 0xFEE0;
        else if (c == 0x3000)
            c = 0x20;
        widthFolded.append(c);
    }
    // Case folding comes before decomposition because it can itself produce marks: U+0130 folds to
    // "i" plus U+0307, and the loop below drops that mark.
    widthFolded.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return widthFolded;
    icu::UnicodeString decomposed = nfd->normalize(widthFolded, status);
    if (U_FAILURE(status)) return widthFolded;
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
        out.append(c);
    }
    return out;
}

}  // namespace

std::string make(std::string_view text) {
    SlugWriter writer;
    writer.out.reserve(text.size());
    bool ascii = true;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    // Folding would change nothing but case in ASCII text, and put() lowers case itself, so the
    // conversion to UTF-16 can be skipped.
    if (ascii) {
        for (char ch : text) writer.put(static_cast<unsigned char>(ch));
        return writer.finish();
    }
    icu::UnicodeString folded = fold(text);
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        writer.put(static_cast<uint32_t>(c));
    }
    return writer.finish();
}

const std::unordered_set<std::string>& stopWords() {
    static const std::unordered_set<std::string> words{
        "a",       "an",        "the", "of",  "with",  "for", "in",    "on", "at",  "and",  "to",  "from",
        "showing", "featuring", "di",  "del", "della", "dei", "delle", "su", "per", "con",  "il",  "lo",
        "la",      "le",        "gli", "un",  "una",   "uno", "e",     "da", "al",  "alla", "nel", "nella"};
    return words;
}

std::vector<std::string> words(std::string_view text) {
    const std::string slug = make(text);
    const auto& stop = stopWords();
    std::vector<std::string> out;
    size_t start = 0;
    // In "the-cat" the pieces are [0,3) and [4,7); start then becomes 8, past the size 7, and the
    // loop ends. An empty slug runs one round and adds nothing. Order and duplicates are kept.
    while (start <= slug.size()) {
        size_t end = slug.find('-', start);
        if (end == std::string::npos) end = slug.size();
        if (end > start) {
            std::string piece = slug.substr(start, end - start);
            if (!stop.count(piece)) out.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace qx::Slug
