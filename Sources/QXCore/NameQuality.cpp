/*
 * Reduces a file name to its telling words and decides from their number whether the name is worth
 * keeping. The name loses its extension, is split at camel case, turned into a slug and cut at
 * each "-"; every piece then has to pass a chain of filters for length, word lists, digits,
 * hash-like runs and vowels. The verdict is just the count of survivors, so a change to one filter
 * shifts the verdict directly. The filters expect lower-case ASCII words, which is why they run on
 * the slug and not on the raw name.
 */
#include "QXCore/NameQuality.h"

#include "QXCore/FilePath.h"
#include "QXCore/RegexText.h"
#include "QXCore/Slug.h"

#include <algorithm>

namespace qx::NameQuality {
namespace {

// One digit is enough to drop a whole word: "2041" and "fattura2024" both go, although the second
// contains a real word.
bool hasDigit(const std::string& w) {
    return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of 6 or more hexadecimal characters looks like a hash, not a word.
bool isHexRun(const std::string& w) {
    // Only lower-case letters are tested, so the word must be folded first. The rule also catches
    // real words spelt with a to f alone: "facade" has 6 such letters and is dropped, while "cafe"
    // with 4 is not caught here.
    return w.size() >= 6 &&
           std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Real words have vowels: at least one, and at least 15% of the letters ("y" counts).
bool hasEnoughVowels(const std::string& w) {
    long vowels = std::count_if(w.begin(), w.end(), [](char c) {
        return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
    });
    // The first test also protects the division: an empty word has no vowels and stops there.
    // "string" has 1 vowel in 6 letters, 0.167, and passes; "strength" has 1 in 8, 0.125, and
    // fails.
    return vowels > 0 && static_cast<double>(vowels) / static_cast<double>(w.size()) >= 0.15;
}

}  // namespace

const std::unordered_set<std::string>& genericWords() {
    // Built once on the first call and shared afterwards, so the returned reference stays valid.
    // The lookup is exact, so entries must be in lower case and without "-", the form in which
    // words leave the slug.
    static const std::unordered_set<std::string> words = {"img",       "image",
                                                          "images",    "immagine",
                                                          "dsc",       "dscn",
                                                          "dscf",      "pxl",
                                                          "photo",     "photos",
                                                          "foto",      "pic",
                                                          "picture",   "mvimg",
                                                          "vid",       "screenshot",
                                                          "screen",    "shot",
                                                          "schermata", "capture",
                                                          "cattura",   "bildschirmfoto",
                                                          "scan",      "scansione",
                                                          "scanned",   "scanner",
                                                          "document",  "documento",
                                                          "doc",       "docs",
                                                          "file",      "files",
                                                          "untitled",  "senza",
                                                          "titolo",    "unnamed",
                                                          "download",  "downloads",
                                                          "new",       "nuovo",
                                                          "nuova",     "copy",
                                                          "copia",     "final",
                                                          "finale",    "def",
                                                          "draft",     "bozza",
                                                          "version",   "versione",
                                                          "export",    "attachment",
                                                          "allegato",  "whatsapp",
                                                          "whats",     "app",
                                                          "telegram",  "signal",
                                                          "alle",      "at",
                                                          "am",        "pm",
                                                          "the",       "and",
                                                          "of",        "di",
                                                          "del",       "da",
                                                          "in",        "per",
                                                          "con",       "il",
                                                          "la",        "le",
                                                          "un",        "una",
                                                          "image0",    "img0",
                                                          "output",    "result",
                                                          "temp",      "tmp",
                                                          "test",      "prova"};
    return words;
}

std::vector<std::string> meaningfulWords(std::string_view name) {
    // Camel case is split on the name as written, before any folding: «FatturaEnel».
    std::string spaced = regex::replaceAll(filepath::withoutExtension(name), "([a-z])([A-Z])", "$1 $2");
    // Camel case has to be split before this call, because the slug no longer shows where a
    // capital stood. A run of capitals is not split: "PDFReader" has no lower-case letter followed
    // by a capital and stays one word.
    std::string slug = Slug::make(spaced);
    std::vector<std::string> kept;
    size_t start = 0;
    // Running one step past the end closes the last word, which has no "-" after it. An empty slug
    // yields a single empty word, and the length test drops it.
    for (size_t i = 0; i <= slug.size(); ++i) {
        if (i < slug.size() && slug[i] != '-') continue;
        std::string w = slug.substr(start, i - start);
        start = i + 1;
        // The cheap length test comes first and removes empty pieces too, so the later tests see
        // at least 3 characters.
        if (w.size() < 3 || genericWords().count(w) || Slug::stopWords().count(w) || hasDigit(w) || isHexRun(w) ||
            !hasEnoughVowels(w))
            continue;
        kept.push_back(std::move(w));
    }
    return kept;
}

bool isDescriptive(std::string_view name) {
    // A single word is not enough: "Contratto.pdf" leaves at most one word and is not descriptive.
    // Repeats count separately, so the same word written twice reaches the limit.
    return meaningfulWords(name).size() > 1;
}

}  // namespace qx::NameQuality
