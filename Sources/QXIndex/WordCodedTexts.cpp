/*
 * Stores each slug as a run of variable-length word numbers and answers substring questions on
 * those numbers instead of on letters. set() splits the slug at "-", has the shared list number
 * the words and keeps the coded bytes; text() reverses this. finder() compares letters once per
 * listed word, and contains() then mostly looks numbers up in what it prepared. A needle may begin
 * inside one word and end inside another, but whatever lies between two dashes has to be a whole
 * word.
 */
#include "QXIndex/WordCodedTexts.h"

#include "QXIndex/TextScan.h"

#include <algorithm>
#include <functional>

namespace qx {

namespace {

// Calls each(word) for the words of a slug, split at every "-" (an empty slug has none).
template <typename Each>
void eachWord(std::string_view slug, Each&& each) {
    if (slug.empty()) return;
    // Empty pieces are kept: "a-" gives "a" and "". A needle with a dash at either end therefore
    // still asks for a word boundary there, as every word ends and starts with "".
    size_t start = 0;
    while (true) {
        const size_t dash = slug.find('-', start);
        each(slug.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return;
        start = dash + 1;
    }
}

// Writes the low 7 bits first: 300 (0x12C) becomes the bytes AC 02.
void appendNumber(std::string& out, uint32_t number) {
    while (number >= 0x80) {
        out.push_back(static_cast<char>((number & 0x7F) | 0x80));
        number >>= 7;
    }
    out.push_back(static_cast<char>(number));
}

// Calls each(number) for the numbers coded in `codes`.
template <typename Each>
void eachNumber(std::string_view codes, Each&& each) {
    uint32_t number = 0;
    int shift = 0;
    for (const char c : codes) {
        const auto byte = static_cast<uint8_t>(c);
        // Each further byte sits 7 bits higher, so AC 02 gives 0x2C | 2 << 7 = 300.
        number |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if (byte & 0x80) {
            shift += 7;
            continue;
        }
        each(number);
        number = 0;
        shift = 0;
    }
}

}  // namespace

WordCodedTexts::WordCodedTexts(uint32_t slots, std::shared_ptr<SharedWordList> list)
    : list_(list ? std::move(list) : std::make_shared<SharedWordList>()), codes_(slots) {}

void WordCodedTexts::settle() {
    codes_.shrinkToFit();
}

void WordCodedTexts::set(uint32_t slot, std::string_view slug) {
    thread_local std::vector<std::string_view> words;
    thread_local std::vector<uint32_t> numbers;
    // The views left from the previous call point into that call's slug, so they go before
    // anything else.
    words.clear();
    eachWord(slug, [&](std::string_view w) { words.push_back(w); });
    list_->numbersOf(words, numbers);  // one turn at the shared list per text, not per word
    std::string coded;
    for (const uint32_t n : numbers) appendNumber(coded, n);
    codes_.set(slot, coded);
}

void WordCodedTexts::clear(uint32_t slot) {
    codes_.clear(slot);
}

std::string WordCodedTexts::text(uint32_t slot) const {
    std::string out;
    bool first = true;
    eachNumber(codes(slot), [&](uint32_t n) {
        if (!first) out.push_back('-');
        out += list_->word(n);
        first = false;
    });
    return out;
}

void WordCodedTexts::compactIfSparse() {
    codes_.compactIfSparse();
}

WordCodedTexts::Finder WordCodedTexts::finder(std::string_view needle) const {
    Finder f;
    if (needle.empty()) {
        f.always = true;
        return f;
    }
    std::vector<std::string_view> parts;
    eachWord(needle, [&](std::string_view part) { parts.push_back(part); });
    f.parts = parts.size();
    // Read once, so that roles and the searches below agree on one length even if another block
    // adds words meanwhile.
    const uint32_t listed = list_->size();
    auto word = [&](uint32_t n) { return list_->word(n); };
    f.roles.assign(listed, 0);
    for (uint32_t n = 0; n < listed; ++n) {
        const std::string_view w = word(n);
        if (parts.size() == 1) {
            if (scan::contains(w, parts[0])) f.roles[n] = 1;
            continue;
        }
        // For "o-emil", "reggio" gets 1 and "emilia" gets 2; one word can get both bits.
        if (w.ends_with(parts.front())) f.roles[n] |= 1;
        if (w.starts_with(parts.back())) f.roles[n] |= 2;
    }
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        uint32_t number = 0;
        while (number < listed && word(number) != parts[i]) ++number;
        // The out-of-range number pushed next is never compared, because contains() returns on
        // possible first.
        if (number == listed) f.possible = false;
        f.middle.push_back(number);
    }
    return f;
}

bool WordCodedTexts::contains(const Finder& f, uint32_t slot) const {
    if (f.always) return true;
    if (!f.possible) return false;
    if (f.parts == 1) {
        bool found = false;
        eachNumber(codes(slot), [&](uint32_t n) { found = found || (n < f.roles.size() && f.roles[n]); });
        return found;
    }
    // A word listed after the finder was made is in no text it is asked about; 0 all the same.
    auto role = [&](uint32_t n) -> uint8_t { return n < f.roles.size() ? f.roles[n] : 0; };
    thread_local std::vector<uint32_t> numbers;
    numbers.clear();
    eachNumber(codes(slot), [&](uint32_t n) { numbers.push_back(n); });
    if (numbers.size() < f.parts) return false;
    // Slides a window of f.parts words over the text. For "a-reggio-em" in "gita-a-reggio-emilia",
    // the window at 0 fails because "reggio" does not start with "em"; the one at 1 has "a",
    // "reggio" and "emilia" and matches.
    for (size_t at = 0; at + f.parts <= numbers.size(); ++at) {
        if (!(role(numbers[at]) & 1) || !(role(numbers[at + f.parts - 1]) & 2)) continue;
        if (std::equal(f.middle.begin(), f.middle.end(), numbers.begin() + static_cast<std::ptrdiff_t>(at) + 1))
            return true;
    }
    return false;
}

}  // namespace qx
