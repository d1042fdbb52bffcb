// A SAX reader for tokenizer.json. Building a JSON tree for a 150,000-entry vocabulary and its
// merges costs several times the parse itself, so those two members go straight into lists.
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXAI/Tokenizer/TokenizerModel.h"

namespace qx {
namespace {

// Builds the document as a tree in raw.root, except for the model's vocab object and merges array,
// which go into flat lists and leave no member in the tree. mode_ says whether the current events
// belong to the tree or to one of those lists. A callback that returns false stops the parse, and
// failure then holds the reason.
class Reader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Reader(RawTokenizerJson& raw) : raw_(raw) {}
    std::string failure;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return mode_ == Mode::vocab ? vocabEntry(v) : value(v); }
    bool number_unsigned(number_unsigned_t v) override {
        // An id above INT64_MAX does not fit int64_t, so it is recorded as -1 rather than wrapped.
        if (mode_ == Mode::vocab) return vocabEntry(v > uint64_t(INT64_MAX) ? -1 : int64_t(v));
        return value(v);
    }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    bool string(string_t& v) override {
        if (mode_ == Mode::merges) {
            // A merge written as one string is stored unsplit, so "a b" becomes the pair ("a b",
            // ""), and the flag tells the consumer which form was read.
            raw_.legacyMerges = true;
            raw_.merges.emplace_back(std::move(v), std::string());
            return true;
        }
        if (mode_ == Mode::mergePair) {
            // Catches the third string of a pair at once; pairs that are too short are caught when
            // the array closes.
            if (pair_.size() >= 2) return fail("a merge pair has more than two tokens");
            pair_.push_back(std::move(v));
            return true;
        }
        return value(std::move(v));
    }
    bool key(string_t& k) override {
        if (mode_ == Mode::vocab) {
            vocabKey_ = std::move(k);
            return true;
        }
        key_ = std::move(k);
        return true;
    }
    bool start_object(std::size_t) override {
        if (mode_ != Mode::dom)
            return fail(mode_ == Mode::vocab ? "a vocabulary id is not an integer" : "a merge is not text");
        // A "vocab" key elsewhere in the document, or one whose value is an array, does not match
        // here and is built as ordinary tree content.
        if (underModel() && key_ == "vocab") {
            mode_ = Mode::vocab;
            raw_.hasVocab = true;
            raw_.vocab.reserve(160000);
            return true;
        }
        return open(nlohmann::json::object());
    }
    bool end_object() override {
        // The vocabulary object was never pushed on stack_, so popping here would close the model
        // object too early.
        if (mode_ == Mode::vocab) {
            mode_ = Mode::dom;
            return true;
        }
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (mode_ == Mode::merges) {
            mode_ = Mode::mergePair;
            pair_.clear();
            return true;
        }
        if (mode_ != Mode::dom)
            return fail(mode_ == Mode::vocab ? "a vocabulary id is not an integer" : "a merge is not text");
        if (underModel() && key_ == "merges") {
            mode_ = Mode::merges;
            raw_.hasMerges = true;
            return true;
        }
        return open(nlohmann::json::array());
    }
    bool end_array() override {
        if (mode_ == Mode::mergePair) {
            if (pair_.size() != 2) return fail("a merge pair is not two tokens");
            raw_.merges.emplace_back(std::move(pair_[0]), std::move(pair_[1]));
            mode_ = Mode::merges;
            return true;
        }
        // As with the vocabulary, the merges array has no entry on stack_ to pop.
        if (mode_ == Mode::merges) {
            mode_ = Mode::dom;
            return true;
        }
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        if (failure.empty()) failure = "not valid JSON (at byte " + std::to_string(position) + ")";
        return false;
    }

private:
    enum class Mode { dom, vocab, merges, mergePair };

    // Keeps the first reason and returns false, so a callback can stop the parse with a single
    // return statement.
    bool fail(const std::string& why) {
        if (failure.empty()) failure = why;
        return false;
    }

    // Directly inside the root's "model" object.
    bool underModel() const { return stack_.size() == 2 && modelOpen_ && stack_.back() == model_; }

    // The key can be moved out because the next key event assigns a new one. Repeated tokens and
    // negative ids are kept as read.
    bool vocabEntry(int64_t id) {
        raw_.vocab.emplace_back(std::move(vocabKey_), id);
        return true;
    }

    // Stores v as the root, as the next element of the open array, or under key_ in the open
    // object, where a repeated key overwrites the earlier value. The returned pointer can serve as
    // a stack entry because a parent array grows again only after this child has been closed and
    // popped.
    nlohmann::json* place(nlohmann::json v) {
        if (stack_.empty()) {
            raw_.root = std::move(v);
            return &raw_.root;
        }
        nlohmann::json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        nlohmann::json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }

    // Integer ids and merge strings are handled before this point, so a scalar that arrives in a
    // list mode has the wrong type.
    bool value(nlohmann::json v) {
        if (mode_ == Mode::vocab) return fail("a vocabulary id is not an integer");
        if (mode_ != Mode::dom) return fail("a merge is not text");
        place(std::move(v));
        return true;
    }

    bool open(nlohmann::json container) {
        // Must be worked out before place() takes the contents of container.
        const bool isModel = stack_.size() == 1 && key_ == "model" && container.is_object();
        nlohmann::json* at = place(std::move(container));
        stack_.push_back(at);
        if (isModel) {
            model_ = at;
            modelOpen_ = true;
        }
        return true;
    }

    RawTokenizerJson& raw_;
    Mode mode_ = Mode::dom;
    // The open containers, outermost first, as pointers into raw_.root.
    std::vector<nlohmann::json*> stack_;
    std::string key_, vocabKey_;
    std::vector<std::string> pair_;
    nlohmann::json* model_ = nullptr;
    bool modelOpen_ = false;
};

}  // namespace

// Both ways of failing, a thrown JSON exception and a callback that returned false, end as an
// Error with the malformedFiles code, so a partly filled raw is never returned.
Result<RawTokenizerJson> parseTokenizerJson(std::string_view text) {
    RawTokenizerJson raw;
    Reader reader(raw);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const nlohmann::json::exception& e) {
        return Error(std::string("tokenizer.json: ") + e.what(), Tokenizer::malformedFiles);
    }
    if (!ok)
        return Error("tokenizer.json: " + (reader.failure.empty() ? std::string("not valid JSON") : reader.failure),
                     Tokenizer::malformedFiles);
    return raw;
}

}  // namespace qx
