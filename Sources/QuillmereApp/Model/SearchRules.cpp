/*
 * Decides whether a sentence needs a query vector, which catalogue results get their text read,
 * and how a catalogue item scores. The functions share no state and work from their arguments
 * alone. The scores are sorted together with the library's own, so changing a constant here
 * reorders the merged list.
 */
#include "QuillmereApp/Model/SearchRules.h"

#include "QXCore/Slug.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace qxapp::search {

bool needsEmbedding(std::string_view text, const std::vector<std::string>& freeWords) {
    for (const auto& word : freeWords) {
        if (!word.empty()) return true;
    }
    // Joined by one blank, two or more free words are never empty even if each one is.
    if (freeWords.size() > 1) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        // U8_NEXT moves `at` past the character and makes `c` negative for malformed bytes, which
        // then fail the test below.
        U8_NEXT(bytes, at, length, c);
        // Being above the range is not enough: "€" (U+20AC) is no letter, while "д" (U+0434) is.
        if (c > 0x024F && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    }
    return false;
}

bool isQuickTextExtension(std::string_view lowerExtension) {
    static constexpr std::array<std::string_view, 8> readable = {"pdf",  "txt", "md",   "rtf",
                                                                 "docx", "doc", "html", "csv"};
    for (auto e : readable) {
        if (e == lowerExtension) return true;
    }
    return false;
}

float addedItemScore(const AddedItem& item, size_t wordCount, const Anchors& anchors) {
    const int n = item.nameMatches;
    // Without the zero test, a search with no words would count as fully matched.
    const bool allWords = n != 0 && size_t(n) == wordCount;
    float score;
    if (item.isApp)
        score = allWords ? 3.0f : 0.9f;
    else if (item.isFolder)
        score = 2.0f;
    else if (allWords)
        score = 1.4f;
    else if (n < 1)
        score = 0.8f;
    else
        score = 1.0f;

    if (item.partial) score += -0.3f;

    // With no anchors `allFound` would stay true and lift every item.
    if (!anchors.words.empty()) {
        const std::string pathSlug = qx::Slug::make(item.path);
        bool allFound = true;
        for (const auto& anchor : anchors.words) {
            bool found = false;
            if (anchors.isMoneyWord && anchors.isMoneyWord(anchor)) {
                for (const auto& prefix : anchors.moneyPrefixes) {
                    if (pathSlug.find(prefix) != std::string::npos) {
                        found = true;
                        break;
                    }
                }
            } else {
                found = pathSlug.find(qx::Slug::make(anchor)) != std::string::npos;
            }
            if (!found) {
                allFound = false;
                break;
            }
        }
        // Applied after the partial deduction: 1.4 - 0.3 = 1.1 rises to 1.5, while a partial
        // folder keeps 1.7.
        if (allFound && score < 1.5f) score = 1.5f;
    }
    return score;
}

}  // namespace qxapp::search
