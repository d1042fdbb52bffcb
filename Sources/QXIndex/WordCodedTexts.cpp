#include "QXIndex/WordCodedTexts.h"

#include "QXIndex/TextScan.h"

#include <algorithm>
#include <functional>

namespace qx {

struct WordCodedTexts::Lookup {
    // Looked up by view: most words of a batch are already listed, and need no string made.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
    };
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> numbers;
};

namespace {

// Calls each(word) for the words of a slug, split at every "-" (an empty slug has none).
template <typename Each>
void eachWord(std::string_view slug, Each&& each) {
    if (slug.empty()) return;
    size_t start = 0;
    while (true) {
        const size_t dash = slug.find('-', start);
        each(slug.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return;
        start = dash + 1;
    }
}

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

WordCodedTexts::WordCodedTexts(uint32_t slots) : wordStarts_{0}, codes_(slots) {}

WordCodedTexts::WordCodedTexts(const WordCodedTexts& other)
    : words_(other.words_), wordStarts_(other.wordStarts_), byText_(other.byText_), codes_(other.codes_) {}

WordCodedTexts& WordCodedTexts::operator=(const WordCodedTexts& other) {
    if (this != &other) *this = WordCodedTexts(other);
    return *this;
}

WordCodedTexts::~WordCodedTexts() = default;

uint32_t WordCodedTexts::numberOf(std::string_view word) {
    const auto next = static_cast<uint32_t>(wordStarts_.size() - 1);
    if (lookup_) {
        if (auto found = lookup_->numbers.find(word); found != lookup_->numbers.end()) return found->second;
        lookup_->numbers.emplace(std::string(word), next);
    } else {
        auto at = std::lower_bound(byText_.begin(), byText_.end(), word,
                                   [&](uint32_t n, std::string_view w) { return this->word(n) < w; });
        if (at != byText_.end() && this->word(*at) == word) return *at;
        byText_.insert(at, next);
    }
    words_ += word;
    wordStarts_.push_back(static_cast<uint32_t>(words_.size()));
    return next;
}

void WordCodedTexts::startBatch() {
    if (lookup_) return;
    lookup_ = std::make_unique<Lookup>();
    lookup_->numbers.reserve(wordStarts_.size());
    for (uint32_t n = 0; n + 1 < wordStarts_.size(); ++n) lookup_->numbers.emplace(std::string(word(n)), n);
    byText_.clear();
    byText_.shrink_to_fit();
}

void WordCodedTexts::settle() {
    if (!lookup_) return;
    lookup_.reset();
    // A batch grew these a word and a slot at a time: what growth left spare would stay for good.
    words_.shrink_to_fit();
    wordStarts_.shrink_to_fit();
    codes_.shrinkToFit();
    byText_.resize(wordStarts_.size() - 1);
    for (uint32_t n = 0; n < byText_.size(); ++n) byText_[n] = n;
    std::sort(byText_.begin(), byText_.end(), [&](uint32_t a, uint32_t b) { return word(a) < word(b); });
}

void WordCodedTexts::set(uint32_t slot, std::string_view slug) {
    std::string coded;
    eachWord(slug, [&](std::string_view w) { appendNumber(coded, numberOf(w)); });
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
        out += word(n);
        first = false;
    });
    return out;
}

void WordCodedTexts::compactIfSparse() {
    if (!codes_.sparse()) return;
    const uint32_t slots = codes_.slots();
    std::vector<std::string> texts(slots);
    for (uint32_t slot = 0; slot < slots; ++slot) texts[slot] = text(slot);
    WordCodedTexts packed(slots);
    packed.startBatch();
    for (uint32_t slot = 0; slot < slots; ++slot) packed.set(slot, texts[slot]);
    packed.settle();
    *this = std::move(packed);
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
    const size_t listed = wordStarts_.size() - 1;
    f.roles.assign(listed, 0);
    for (uint32_t n = 0; n < listed; ++n) {
        const std::string_view w = word(n);
        if (parts.size() == 1) {
            if (scan::contains(w, parts[0])) f.roles[n] = 1;
            continue;
        }
        if (w.ends_with(parts.front())) f.roles[n] |= 1;
        if (w.starts_with(parts.back())) f.roles[n] |= 2;
    }
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        uint32_t number = 0;
        while (number < listed && word(number) != parts[i]) ++number;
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
        eachNumber(codes(slot), [&](uint32_t n) { found = found || f.roles[n]; });
        return found;
    }
    thread_local std::vector<uint32_t> numbers;
    numbers.clear();
    eachNumber(codes(slot), [&](uint32_t n) { numbers.push_back(n); });
    if (numbers.size() < f.parts) return false;
    for (size_t at = 0; at + f.parts <= numbers.size(); ++at) {
        if (!(f.roles[numbers[at]] & 1) || !(f.roles[numbers[at + f.parts - 1]] & 2)) continue;
        if (std::equal(f.middle.begin(), f.middle.end(), numbers.begin() + static_cast<std::ptrdiff_t>(at) + 1))
            return true;
    }
    return false;
}

}  // namespace qx
