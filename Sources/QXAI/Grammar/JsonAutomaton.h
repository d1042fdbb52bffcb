// A JSON schema compiled into a deterministic automaton over bytes that accepts exactly the
// compact JSON texts (no white space, keys in the order the schema lists them) that the schema
// allows. Immutable once built: every const call is thread-safe.
//
//   auto automaton = qx::JsonAutomaton::compile(qx::FileCard::jsonSchema());
//   bool ok = automaton->accepts(R"({"kind":"photo",...})");
//   int32_t s = automaton->run(automaton->start(), "{\"kind\":\"");   // -1 once the text is refused
//
// Supported: "type" (a name or a list of "object", "string", "null", "boolean", "integer",
// "number"), "enum" and "const" of any JSON values, "properties" (written in the listed order),
// "required" and a boolean "additionalProperties" (extra keys are never produced), plus the
// annotations "title", "description", "default", "examples", "$schema", "$id", "$comment".
// Anything else ("pattern", "items", "anyOf", "$ref", ...) is refused with an error naming it,
// because ignoring a constraint could let through answers the schema forbids.
//
// Strings take any valid UTF-8 and the JSON escapes; raw control characters, malformed UTF-8 and
// unpaired surrogate escapes are refused, matching what a strict JSON parser accepts.
#pragma once

#include "QXCore/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class JsonAutomaton {
public:
    static constexpr int32_t dead = -1;

    static Result<JsonAutomaton> compile(std::string_view schemaText);

    int32_t start() const { return 0; }
    int32_t next(int32_t state, uint8_t byte) const { return table_[static_cast<size_t>(state) * 256 + byte]; }
    // The state after `bytes`, or dead as soon as a byte is refused.
    int32_t run(int32_t state, std::string_view bytes) const;
    // The text read so far is a whole answer.
    bool isAccepting(int32_t state) const { return accepting_[state] != 0; }
    // A whole answer after which nothing more may follow.
    bool isComplete(int32_t state) const { return complete_[state] != 0; }
    bool accepts(std::string_view text) const;
    // The bytes every continuation of `state` must begin with, up to the first choice or the end.
    std::string forcedText(int32_t state) const;
    // Bytes with a transition out of `state`.
    std::vector<uint8_t> allowedBytes(int32_t state) const;
    size_t stateCount() const { return accepting_.size(); }

private:
    std::vector<int32_t> table_;
    std::vector<uint8_t> accepting_;
    std::vector<uint8_t> complete_;
};

}  // namespace qx
