// A tokenizer.json from the outside world must load or fail with an Error, never crash, hang
// or run out of memory; a loaded tokenizer must encode and decode any text. The first byte
// picks the way in:
//   even: the rest is a tokenizer.json, then a fixed text is encoded and decoded;
//   odd:  the rest is a text, encoded and decoded by a small byte-level tokenizer.
#include "QXAI/Tokenizer/Tokenizer.h"

#include <cstdint>
#include <string>

namespace {

const char* smallTokenizer = R"({
  "added_tokens": [{"id": 7, "content": "<|end|>", "special": true, "lstrip": false, "rstrip": false}],
  "normalizer": {"type": "NFC"},
  "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
    {"type": "Split", "pattern": {"Regex": "\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+|\\s+"}, "behavior": "Isolated"},
    {"type": "ByteLevel", "add_prefix_space": false, "use_regex": false}]},
  "decoder": {"type": "ByteLevel"},
  "model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "ab": 2, "Ġ": 3, "Ġab": 4, "c": 5, "abc": 6},
            "merges": ["a b", "Ġ ab", "ab c"]}
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        auto tokenizer = qx::Tokenizer::fromTexts(rest, "", "");
        if (tokenizer) {
            const auto ids = (*tokenizer)->encode("ab abc <|end|> è 😀\n", true);
            (void)(*tokenizer)->decode(ids, false);
            for (int32_t id : ids) (void)(*tokenizer)->tokenBytes(id);
        }
    } else {
        static const auto tokenizer = *qx::Tokenizer::fromTexts(smallTokenizer, "", "");
        const auto ids = tokenizer->encode(rest, data[0] & 2);
        (void)tokenizer->decode(ids, data[0] & 4);
    }
    return 0;
}
