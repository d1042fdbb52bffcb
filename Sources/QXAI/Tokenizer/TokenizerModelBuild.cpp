// Reading tokenizer.json into a TokenizerModel. Strict: a component kind or option that would
// change the tokens and is not supported is an error, never silently ignored.
#include "QXAI/Tokenizer/ByteLevel.h"
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXAI/Tokenizer/TokenizerModel.h"
#include "QXAI/Tokenizer/Utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>

#include <algorithm>
#include <set>

namespace qx {
namespace {

// Far above any real vocabulary; keeps junk ids from sizing huge tables.
constexpr int64_t maxTokenId = 4'000'000;

// The pre-tokenizer regex byte-level BPE uses when "use_regex" is on.
constexpr const char* gpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Carries a message out of the nested readers below to build, which catches it and returns it as
// an Error, so the helpers need no error result of their own.
struct BuildError {
    std::string message;
};

// Being noreturn, it can end a function that must return a value, as behaviorNamed does, and code
// after a failed check can rely on the check.
[[noreturn]] void fail(const std::string& message) {
    throw BuildError{message};
}

// A missing key, an explicit null and a parent that is not an object all give the same null, so
// lookups can be chained without checks between them. The result refers into j or to the static
// null, so j must outlive it.
const nlohmann::json& member(const nlohmann::json& j, const char* key) {
    static const nlohmann::json null;
    if (!j.is_object()) return null;
    auto it = j.find(key);
    return it == j.end() ? null : *it;
}

// Only null or absence selects the fallback. A value of another type is an error, so a malformed
// option can't pass for a default.
std::string text(const nlohmann::json& j, const char* key, const std::string& fallback = {}) {
    const auto& v = member(j, key);
    if (v.is_null()) return fallback;
    if (!v.is_string()) fail(std::string("\"") + key + "\" is not a text");
    return v.get<std::string>();
}

bool flag(const nlohmann::json& j, const char* key, bool fallback = false) {
    const auto& v = member(j, key);
    if (v.is_null()) return fallback;
    if (!v.is_boolean()) fail(std::string("\"") + key + "\" is not true or false");
    return v.get<bool>();
}

// The shared pointer takes the pattern before the status is checked, so it is released on failure
// too. The message quotes at most 80 bytes of the pattern.
std::shared_ptr<icu::RegexPattern> compileRegex(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::shared_ptr<icu::RegexPattern> regex(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !regex) fail("unsupported regular expression: " + pattern.substr(0, 80));
    return regex;
}

// ICU owns these instances and shares them, which is why steps hold a raw pointer and nothing
// deletes it. Any other name leaves n null and fails.
const icu::Normalizer2* normalizerNamed(const std::string& type) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    if (type == "NFC")
        n = icu::Normalizer2::getNFCInstance(status);
    else if (type == "NFD")
        n = icu::Normalizer2::getNFDInstance(status);
    else if (type == "NFKC")
        n = icu::Normalizer2::getNFKCInstance(status);
    else if (type == "NFKD")
        n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || !n) fail("normalizer " + type + " unavailable");
    return n;
}

// A "pattern" object: {"String": "..."} or {"Regex": "..."}.
void readPattern(const nlohmann::json& pattern, std::string& literal, std::shared_ptr<icu::RegexPattern>& regex) {
    // On success one of the two outputs is set: callers pass both empty and test regex to learn
    // which form was read. When both keys hold texts, "String" wins.
    if (pattern.is_object() && pattern.contains("String") && pattern["String"].is_string()) {
        literal = pattern["String"].get<std::string>();
        // An empty text would be found at every position and has no length to advance by.
        if (literal.empty()) fail("empty split pattern");
    } else if (pattern.is_object() && pattern.contains("Regex") && pattern["Regex"].is_string()) {
        regex = compileRegex(pattern["Regex"].get<std::string>());
    } else {
        fail("pattern is neither a String nor a Regex");
    }
}

// Flattens nested Sequences depth first into one list, so the order of steps is the order in the
// file. Null means no normalizer and adds nothing. The root has depth 0, so a component at depth 8
// is still read and one at depth 9 is an error.
void addNormalizer(const nlohmann::json& j, std::vector<NormalizerStep>& steps, int depth) {
    if (depth > 8) fail("normalizers nested too deeply");
    if (j.is_null()) return;
    const std::string type = text(j, "type");
    if (type == "Sequence") {
        const auto& list = member(j, "normalizers");
        if (!list.is_array()) fail("normalizer Sequence without a list");
        for (const auto& item : list) addNormalizer(item, steps, depth + 1);
    } else if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") {
        steps.push_back({NormalizerStep::Kind::normalize, normalizerNamed(type)});
    } else if (type == "Lowercase") {
        steps.push_back({NormalizerStep::Kind::lowercase});
    } else if (type == "Replace") {
        NormalizerStep step{NormalizerStep::Kind::replace};
        std::shared_ptr<icu::RegexPattern> regex;
        readPattern(member(j, "pattern"), step.pattern, regex);
        // The step stores only a literal text, so a regex, though readPattern accepts it, has
        // nowhere to go.
        if (regex) fail("normalizer Replace by a regular expression is not supported");
        step.content = text(j, "content");
        steps.push_back(std::move(step));
    } else if (type == "Prepend") {
        NormalizerStep step{NormalizerStep::Kind::prepend};
        step.content = text(j, "prepend");
        steps.push_back(std::move(step));
    } else if (type == "Strip") {
        NormalizerStep step{NormalizerStep::Kind::strip};
        // Both sides default to false, so a Strip without these flags removes nothing.
        step.left = flag(j, "strip_left");
        step.right = flag(j, "strip_right");
        steps.push_back(std::move(step));
    } else {
        fail("unsupported normalizer " + type);
    }
}

PreTokenizerStep::Behavior behaviorNamed(const std::string& name) {
    using B = PreTokenizerStep::Behavior;
    if (name == "Removed") return B::removed;
    if (name == "Isolated") return B::isolated;
    if (name == "MergedWithPrevious") return B::mergedWithPrevious;
    if (name == "MergedWithNext") return B::mergedWithNext;
    if (name == "Contiguous") return B::contiguous;
    fail("unsupported split behavior " + name);
}

// Works like addNormalizer, and also sets byteLevel when a ByteLevel step turns up at any depth.
// It never clears the flag, so the caller must start it at false.
void addPreTokenizer(const nlohmann::json& j, std::vector<PreTokenizerStep>& steps, bool& byteLevel, int depth) {
    if (depth > 8) fail("pre-tokenizers nested too deeply");
    if (j.is_null()) return;
    const std::string type = text(j, "type");
    if (type == "Sequence") {
        const auto& list = member(j, "pretokenizers");
        if (!list.is_array()) fail("pre-tokenizer Sequence without a list");
        for (const auto& item : list) addPreTokenizer(item, steps, byteLevel, depth + 1);
    } else if (type == "Split") {
        PreTokenizerStep step{PreTokenizerStep::Kind::split};
        readPattern(member(j, "pattern"), step.literal, step.regex);
        // A missing behavior means Isolated, where each match becomes a piece of its own.
        step.behavior = behaviorNamed(text(j, "behavior", "Isolated"));
        if (flag(j, "invert")) fail("inverted split is not supported");
        steps.push_back(std::move(step));
    } else if (type == "ByteLevel") {
        PreTokenizerStep step{PreTokenizerStep::Kind::byteLevel};
        step.addPrefixSpace = flag(j, "add_prefix_space", true);
        // With "use_regex" false the regex stays null, and that is how the step records that it
        // has no pattern to split by. Both options count as true when absent.
        if (flag(j, "use_regex", true)) step.regex = compileRegex(gpt2Pattern);
        steps.push_back(std::move(step));
        byteLevel = true;
    } else if (type == "Metaspace") {
        PreTokenizerStep step{PreTokenizerStep::Kind::metaspace};
        step.replacement = text(j, "replacement", "\xE2\x96\x81");
        if (step.replacement.empty()) fail("empty metaspace replacement");
        // An explicit "prepend_scheme" wins; otherwise the older boolean decides. For example,
        // "add_prefix_space": false alone gives "never", and neither key gives "always". The
        // boolean is read in either case, so a badly typed one fails even beside a valid scheme.
        const std::string scheme = text(j, "prepend_scheme", flag(j, "add_prefix_space", true) ? "always" : "never");
        if (scheme != "always" && scheme != "first" && scheme != "never") fail("unsupported prepend_scheme " + scheme);
        // "first" sets both flags: addPrefixSpace says that a prefix is added, prependFirstOnly
        // narrows where.
        step.addPrefixSpace = scheme != "never";
        step.prependFirstOnly = scheme == "first";
        step.splitOnReplacement = flag(j, "split", true);
        steps.push_back(std::move(step));
    } else {
        fail("unsupported pre-tokenizer " + type);
    }
}

// Flattens Sequences as the other two readers do. Order matters here as well, since a later step
// works on what earlier ones produced.
void addDecoder(const nlohmann::json& j, std::vector<DecoderStep>& steps, int depth) {
    if (depth > 8) fail("decoders nested too deeply");
    if (j.is_null()) return;
    const std::string type = text(j, "type");
    if (type == "Sequence") {
        const auto& list = member(j, "decoders");
        if (!list.is_array()) fail("decoder Sequence without a list");
        for (const auto& item : list) addDecoder(item, steps, depth + 1);
    } else if (type == "ByteLevel") {
        steps.push_back({DecoderStep::Kind::byteLevel});
    } else if (type == "Replace") {
        DecoderStep step{DecoderStep::Kind::replace};
        std::shared_ptr<icu::RegexPattern> regex;
        readPattern(member(j, "pattern"), step.pattern, regex);
        if (regex) fail("decoder Replace by a regular expression is not supported");
        step.content = text(j, "content");
        steps.push_back(std::move(step));
    } else if (type == "ByteFallback") {
        steps.push_back({DecoderStep::Kind::byteFallback});
    } else if (type == "Fuse") {
        steps.push_back({DecoderStep::Kind::fuse});
    } else if (type == "Strip") {
        DecoderStep step{DecoderStep::Kind::strip};
        step.content = text(j, "content", " ");
        const auto& start = member(j, "start");
        const auto& stop = member(j, "stop");
        // Counts are limited to 0...64, so -3 becomes 0 and 100 becomes 64. A missing or
        // non-integer value counts as 0.
        step.start = start.is_number_integer() ? std::clamp<int>(start.get<int>(), 0, 64) : 0;
        step.stop = stop.is_number_integer() ? std::clamp<int>(stop.get<int>(), 0, 64) : 0;
        steps.push_back(std::move(step));
    } else if (type == "Metaspace") {
        DecoderStep step{DecoderStep::Kind::metaspace};
        step.pattern = text(j, "replacement", "\xE2\x96\x81");
        const std::string scheme = text(j, "prepend_scheme", flag(j, "add_prefix_space", true) ? "always" : "never");
        // "first" strips as well as "always", because under both schemes the start of the text
        // received a prefix.
        step.stripFirstSpace = scheme != "never";
        steps.push_back(std::move(step));
    } else {
        fail("unsupported decoder " + type);
    }
}

// The range is checked on 64 bits before narrowing, so a huge id can't wrap into a valid one. The
// largest accepted id is 3,999,999.
int32_t checkedId(const nlohmann::json& v) {
    if (!v.is_number_integer()) fail("a token id is not an integer");
    const int64_t id = v.get<int64_t>();
    if (id < 0 || id >= maxTokenId) fail("token id out of range: " + std::to_string(id));
    return static_cast<int32_t>(id);
}

}  // namespace

// The order of the stages matters: the ids size the tables, the texts fill them, and the index is
// built before the first find. Unknown token, byte tokens, merges and post-processor all look
// texts up through it. Any failure drops the partly filled model and returns an Error.
Result<std::unique_ptr<TokenizerModel>> TokenizerModel::build(const RawTokenizerJson& raw) {
    // The constructor is private, so std::make_unique can't call it.
    std::unique_ptr<TokenizerModel> m(new TokenizerModel());
    const nlohmann::json& root = raw.root;
    try {
        if (!root.is_object()) fail("not a JSON object");
        const auto& model = member(root, "model");
        if (!model.is_object()) fail("no \"model\"");
        const std::string type = text(model, "type", "BPE");
        if (type != "BPE") fail("unsupported model type " + type);
        // An absent, null or empty value is accepted, since it changes no token.
        if (!text(model, "continuing_subword_prefix").empty() || !text(model, "end_of_word_suffix").empty()) {
            fail("subword prefixes and suffixes are not supported");
        }
        // Dropout skips merges at random, so the same text could give different tokens. Null and 0
        // turn it off and are accepted.
        if (const auto& dropout = member(model, "dropout");
            !dropout.is_null() && !(dropout.is_number() && dropout.get<double>() == 0.0)) {
            fail("BPE dropout is not supported");
        }
        m->byteFallback_ = flag(model, "byte_fallback");
        m->fuseUnk_ = flag(model, "fuse_unk");
        m->ignoreMerges_ = flag(model, "ignore_merges");

        // Vocabulary: {"token": id}.
        if (!raw.hasVocab || !member(model, "vocab").is_null()) fail("\"vocab\" is not an object");
        // Stays -1 until an id is seen, which is how an empty vocabulary is detected below. The
        // loop also checks each id, so the later writes to idToToken_ can index without a check.
        int32_t maxId = -1;
        for (const auto& [token, rawId] : raw.vocab) maxId = std::max(maxId, checkedId(nlohmann::json(rawId)));

        // Added tokens may extend the id range.
        const auto& added = member(root, "added_tokens");
        if (!added.is_null() && !added.is_array()) fail("\"added_tokens\" is not a list");
        for (const auto& a : added.is_array() ? added : nlohmann::json::array()) {
            AddedToken token;
            token.content = text(a, "content");
            token.id = checkedId(member(a, "id"));
            token.special = flag(a, "special");
            token.lstrip = flag(a, "lstrip");
            token.rstrip = flag(a, "rstrip");
            // The first byte of the content is read below, so there must be one.
            if (token.content.empty()) fail("an added token is empty");
            maxId = std::max(maxId, token.id);
            m->added_.push_back(std::move(token));
        }
        if (maxId < 0) fail("empty vocabulary");

        // Sized by the highest id, not by the number of tokens: ids 0, 1 and 5 give six entries,
        // and 2 to 4 keep an empty text, which the index leaves out.
        m->idToToken_.assign(size_t(maxId) + 1, std::string());
        m->special_.assign(size_t(maxId) + 1, 0);
        for (const auto& [token, id] : raw.vocab) m->idToToken_[size_t(id)] = token;
        std::set<size_t> lengths;
        for (size_t i = 0; i < m->added_.size(); ++i) {
            const auto& token = m->added_[i];
            // Runs after the vocabulary is stored, so an added token replaces the vocabulary text
            // that has the same id.
            m->idToToken_[token.id] = token.content;
            m->special_[token.id] = token.special;
            // When two added tokens share a content, the later one wins.
            m->addedByContent_[token.content] = i;
            m->addedFirstByte_[static_cast<unsigned char>(token.content[0])] = true;
            lengths.insert(token.content.size());
        }
        // The set is ascending and has no duplicates; reading it backwards gives, for lengths 3,
        // 7, 5 and 3, the list 7, 5, 3.
        m->addedLengths_.assign(lengths.rbegin(), lengths.rend());
        // The index keeps ids and hash bits, not texts, so idToToken_ must be complete here and
        // must not change afterwards.
        m->index_.build(m->idToToken_);

        // Without a text here unkId_ stays empty, which is allowed. A named token that can't be
        // found is an error.
        if (const auto& unk = member(model, "unk_token"); unk.is_string()) {
            const int32_t id = m->find(unk.get<std::string>());
            if (id < 0) fail("the unknown token is not in the vocabulary");
            m->unkId_ = id;
        }
        m->byteIds_.fill(-1);
        for (int b = 0; b < 256; ++b) {
            char name[8];
            // Two uppercase hex digits: byte 10 gives "<0x0A>", six characters and a terminator,
            // which fit the eight-byte buffer.
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            m->byteIds_[b] = m->find(name);
        }

        // Merges: "a b" texts (older files) or ["a", "b"] pairs.
        if (!member(model, "merges").is_null()) fail("\"merges\" is not a list");
        m->merges_.reserve(raw.merges.size());
        int32_t rank = 0;
        // Kept outside the loop so that its memory is reused from merge to merge.
        std::string joined;
        for (const auto& [first, second] : raw.merges) {
            std::string_view left = first, right = second;
            if (second.empty()) {
                // The search starts at 1 so that the left token has at least one byte, even if
                // that byte is a space. "ab c" splits at 2 into "ab" and "c". Both views point
                // into raw, which outlives the loop.
                const auto space = first.find(' ', 1);
                if (space == std::string::npos) fail("a merge is not two tokens: " + first.substr(0, 40));
                left = std::string_view(first).substr(0, space);
                right = std::string_view(first).substr(space + 1);
            }
            joined.assign(left);
            joined.append(right);
            const int32_t l = m->find(left), r = m->find(right), both = m->find(joined);
            // The joined text must be a token too: merging "th" and "e" needs "the", whose id is
            // the result of the merge.
            if (l < 0 || r < 0 || both < 0) {
                fail("a merge names a token missing from the vocabulary: " +
                     (std::string(left) + " " + std::string(right)).substr(0, 40));
            }
            // The rank is the position in the list, starting at 0. It advances for a repeated pair
            // as well, even though that pair is not stored again.
            m->merges_.insert(l, r, {rank++, both});  // the first (best) rank wins
        }

        addNormalizer(member(root, "normalizer"), m->normalizers_, 0);
        addPreTokenizer(member(root, "pre_tokenizer"), m->preTokenizers_, m->byteLevelInput_, 0);
        addDecoder(member(root, "decoder"), m->decoders_, 0);
        // One such decoder anywhere in the flattened list is enough to set the flag for the whole
        // model.
        for (const auto& d : m->decoders_) {
            if (d.kind == DecoderStep::Kind::metaspace && d.stripFirstSpace) m->stripFirstSpace_ = true;
        }

        // Post-processor: which special tokens surround a single sequence.
        std::vector<const nlohmann::json*> processors;
        const auto& post = member(root, "post_processor");
        if (!post.is_null()) {
            // The pointers refer into raw.root, which stays alive throughout. A Sequence without a
            // list is kept as a single processor and then rejected as unsupported.
            if (text(post, "type") == "Sequence" && member(post, "processors").is_array()) {
                for (const auto& p : member(post, "processors")) processors.push_back(&p);
            } else {
                processors.push_back(&post);
            }
        }
        auto specialIds = [&](const std::string& name) {
            const int32_t id = m->find(name);
            if (id < 0) fail("the post-processor names an unknown token " + name);
            return id;
        };
        for (const auto* p : processors) {
            const std::string ptype = text(*p, "type");
            // This kind adds no ids around the text, so there is nothing to record.
            if (ptype == "ByteLevel") continue;
            if (ptype == "TemplateProcessing") {
                const auto& single = member(*p, "single");
                if (!single.is_array()) fail("TemplateProcessing without \"single\"");
                const auto& specials = member(*p, "special_tokens");
                // Tokens before the sequence go to the prefix, those after it to the suffix. A
                // template of [CLS], the sequence and [SEP] puts the first id in prefixIds_ and
                // the last in suffixIds_.
                bool afterSequence = false;
                for (const auto& item : single) {
                    if (item.contains("Sequence")) {
                        afterSequence = true;
                        continue;
                    }
                    const auto& special = member(item, "SpecialToken");
                    const std::string name = text(special, "id");
                    std::vector<int32_t> ids;
                    // The ids listed under "special_tokens" come first, and one name may stand for
                    // several. Only without such a list is the name looked up in the vocabulary.
                    const auto& entry = member(specials, name.c_str());
                    if (member(entry, "ids").is_array()) {
                        for (const auto& id : entry["ids"]) ids.push_back(checkedId(id));
                    } else {
                        ids.push_back(specialIds(name));
                    }
                    auto& target = afterSequence ? m->suffixIds_ : m->prefixIds_;
                    target.insert(target.end(), ids.begin(), ids.end());
                }
            } else if (ptype == "BertProcessing" || ptype == "RobertaProcessing") {
                const auto& cls = member(*p, "cls");
                const auto& sep = member(*p, "sep");
                // Each is a pair of token text and id; only the id is used.
                if (!cls.is_array() || cls.size() != 2 || !sep.is_array() || sep.size() != 2) fail("bad cls/sep");
                m->prefixIds_.push_back(checkedId(cls[1]));
                m->suffixIds_.push_back(checkedId(sep[1]));
            } else {
                fail("unsupported post-processor " + ptype);
            }
        }
        // checkedId only limits ids to maxTokenId. With 400 entries, id 500 passes that check but
        // would index past the tables.
        for (int32_t id : m->prefixIds_)
            if (size_t(id) >= m->idToToken_.size()) fail("post-processor id out of range");
        for (int32_t id : m->suffixIds_)
            if (size_t(id) >= m->idToToken_.size()) fail("post-processor id out of range");

        // Bytes of every token, once: what the grammar masks and streaming decoders read.
        m->idToBytes_.resize(m->idToToken_.size());
        // Left until last because decodeToken is a member that reads the model, which must be
        // filled by then.
        for (size_t id = 0; id < m->idToToken_.size(); ++id) m->idToBytes_[id] = m->decodeToken(int32_t(id));
    } catch (const BuildError& e) {
        return Error("tokenizer.json: " + e.message, Tokenizer::malformedFiles);
    } catch (const nlohmann::json::exception& e) {
        // Errors thrown by the JSON library itself, such as a failed conversion, end as the same
        // kind of Error.
        return Error(std::string("tokenizer.json: ") + e.what(), Tokenizer::malformedFiles);
    }
    return m;
}

}  // namespace qx
