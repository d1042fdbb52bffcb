/*
 * Turns a JSON schema into a byte-level state table and answers questions about that table.
 * Compilation parses the schema, lets SchemaTranslator add paths to a ByteNfa for the values
 * allowed, determinizes the result and finally marks the states after which nothing can follow.
 * Translation is recursive: each property's value becomes a fragment between two states chosen by
 * the enclosing object. An unsupported construct stops the whole compilation with an error naming
 * its place in the schema. The query methods then just follow table entries, with a negative state
 * meaning the text was refused.
 */
#include "QXAI/Grammar/JsonAutomaton.h"

#include "QXAI/Grammar/ByteNfa.h"
#include "QXAI/Grammar/GrammarError.h"

#include <nlohmann/json.hpp>

#include <set>

namespace qx {

namespace {

using Json = nlohmann::ordered_json;  // keeps "properties" in the order the schema writes them

// Caps the growth that determinizing can cause. A table row holds 256 four-byte entries, so 20000
// states take about 20 MB.
constexpr size_t maxAutomatonStates = 20000;
constexpr std::string_view hexDigits = "0123456789abcdefABCDEF";

// The path grows by /properties/ and a key at each nesting level, as in /properties/size; an empty
// one is printed as a slash.
Error unsupported(const std::string& what, const std::string& where) {
    return Error("Unsupported JSON schema: " + what + " at " + (where.empty() ? "/" : where),
                 GrammarError::unsupportedSchema);
}

// Translates schema nodes into NFA paths between two given states.
class SchemaTranslator {
public:
    explicit SchemaTranslator(ByteNfa& nfa) : nfa_(nfa) {}

    // Adds paths that lead from `from` to `to` for the texts this schema allows. No fragment adds
    // an edge into `from` or out of `to`; that lets several types share the two states as plain
    // alternatives, and lets an object continue from `to` without the pieces mixing. On an error
    // the edges added so far remain, so the caller must give the automaton up.
    Status value(const Json& schema, int from, int to, const std::string& where) {
        if (!schema.is_object()) return unsupported("a schema that is not an object", where);
        static const std::set<std::string> known = {
            "type",    "enum",     "const",   "properties", "required", "additionalProperties", "title", "description",
            "default", "examples", "$schema", "$id",        "$comment"};
        for (auto it = schema.begin(); it != schema.end(); ++it)
            if (!known.count(it.key())) return unsupported("keyword \"" + it.key() + "\"", where);

        if (schema.contains("const")) return literals({schema.at("const")}, schema, from, to, where);
        if (schema.contains("enum")) {
            const Json& values = schema.at("enum");
            if (!values.is_array() || values.empty()) return unsupported("an empty or malformed \"enum\"", where);
            return literals(std::vector<Json>(values.begin(), values.end()), schema, from, to, where);
        }
        auto types = typeNames(schema, where);
        if (!types) return types.error();
        // typeNames reports a missing "type" as an empty list, which would otherwise add no path
        // at all and look like success.
        if (!schema.contains("type")) return unsupported("a schema without \"type\", \"enum\" or \"const\"", where);
        bool objectAllowed = std::find(types->begin(), types->end(), "object") != types->end();
        if (!objectAllowed &&
            (schema.contains("properties") || schema.contains("required") || schema.contains("additionalProperties")))
            return unsupported("object keywords on a schema that is not an object", where);
        for (const std::string& type : *types) {
            if (type == "object") {
                if (auto s = object(schema, from, to, where); !s) return s;
            } else if (type == "string") {
                string(from, to);
            } else if (type == "null") {
                nfa_.addLiteral(from, to, "null");
            } else if (type == "boolean") {
                nfa_.addLiteral(from, to, "true");
                nfa_.addLiteral(from, to, "false");
            } else if (type == "integer") {
                integer(from, to);
            } else if (type == "number") {
                number(from, to);
            } else {
                return unsupported("type \"" + type + "\"", where);
            }
        }
        return {};
    }

private:
    // Does not check that the names are known: value refuses unknown ones and hasType matches
    // nothing for them. Duplicates are dropped so that each type's path is built once.
    Result<std::vector<std::string>> typeNames(const Json& schema, const std::string& where) {
        std::vector<std::string> names;
        auto it = schema.find("type");
        if (it == schema.end()) return names;
        if (it->is_string()) {
            names.push_back(it->get<std::string>());
        } else if (it->is_array() && !it->empty()) {
            for (const Json& t : *it) {
                if (!t.is_string()) return unsupported("a \"type\" list with a non-text entry", where);
                if (std::find(names.begin(), names.end(), t.get<std::string>()) == names.end())
                    names.push_back(t.get<std::string>());
            }
        } else {
            return unsupported("a malformed \"type\"", where);
        }
        return names;
    }

    static bool hasType(const Json& value, const std::string& type) {
        if (type == "object") return value.is_object();
        if (type == "string") return value.is_string();
        if (type == "null") return value.is_null();
        if (type == "boolean") return value.is_boolean();
        // A literal 1 passes as integer and as number, while 1.0 is parsed as a float and passes
        // only as number.
        if (type == "integer") return value.is_number_integer();
        if (type == "number") return value.is_number();
        return false;
    }

    // enum/const: each value in its compact spelling. With a "type" beside it, every value must
    // have one of those types, else the schema would promise values it cannot produce.
    Status literals(const std::vector<Json>& values, const Json& schema, int from, int to, const std::string& where) {
        auto types = typeNames(schema, where);
        if (!types) return types.error();
        for (const Json& v : values) {
            if (!types->empty() &&
                std::none_of(types->begin(), types->end(), [&](const std::string& t) { return hasType(v, t); }))
                return unsupported("an enum value " + v.dump() + " outside its \"type\"", where);
            nfa_.addLiteral(from, to, v.dump());
        }
        return {};
    }

    // Properties in the listed order; optional ones may be left out. Commas are placed with two
    // states per gap: "nothing written yet" and "something written".
    Status object(const Json& schema, int from, int to, const std::string& where) {
        std::vector<std::pair<std::string, const Json*>> properties;
        if (auto it = schema.find("properties"); it != schema.end()) {
            if (!it->is_object()) return unsupported("a malformed \"properties\"", where);
            for (auto p = it->begin(); p != it->end(); ++p) properties.emplace_back(p.key(), &p.value());
        }
        std::set<std::string> required;
        if (auto it = schema.find("required"); it != schema.end()) {
            if (!it->is_array()) return unsupported("a malformed \"required\"", where);
            for (const Json& name : *it) {
                if (!name.is_string()) return unsupported("a malformed \"required\"", where);
                bool listed = std::any_of(properties.begin(), properties.end(),
                                          [&](const auto& p) { return p.first == name.get<std::string>(); });
                // Unchecked, such a key would be silently ignored, because the loop below visits
                // listed properties only, and answers lacking it would pass.
                if (!listed)
                    return unsupported("required key \"" + name.get<std::string>() + "\" missing from \"properties\"",
                                       where);
                required.insert(name.get<std::string>());
            }
        }
        if (auto it = schema.find("additionalProperties"); it != schema.end() && !it->is_boolean())
            return unsupported("a schema for \"additionalProperties\"", where);

        // With optional a and required b, {"b":1} takes b's key straight from `empty`, and
        // {"a":1,"b":2} takes ,"b": from the state after a's value. {} is refused, because after b
        // the closing brace can be reached only through `some`. Without any properties, {} is the
        // single text accepted.
        int empty = nfa_.addState();
        int some = -1;  // created once a property can have been written
        nfa_.addByte(from, '{', empty);
        for (const auto& [key, sub] : properties) {
            // dump adds the quotes and escapes the key, so a key that itself contains a quote
            // still gives valid JSON.
            const std::string keyText = Json(key).dump() + ":";
            int valueStart = nfa_.addState();
            int after = nfa_.addState();
            nfa_.addLiteral(empty, valueStart, keyText);
            if (some >= 0) nfa_.addLiteral(some, valueStart, "," + keyText);
            if (auto s = value(*sub, valueStart, after, where + "/properties/" + key); !s) return s;
            if (required.count(key)) {
                empty = nfa_.addState();  // unreachable from here on: a required key was written
                some = after;
            } else {
                // Lets the text skip this optional property after earlier ones. Skipped and
                // written cases meet in `after`, so the next gap again needs just one "something
                // written" state.
                if (some >= 0) nfa_.addEpsilon(some, after);
                some = after;
                int stillEmpty = nfa_.addState();
                nfa_.addEpsilon(empty, stillEmpty);
                empty = stillEmpty;
            }
        }
        nfa_.addByte(empty, '}', to);
        if (some >= 0) nfa_.addByte(some, '}', to);
        return {};
    }

    void string(int from, int to) {
        int body = nfa_.addState();
        nfa_.addByte(from, '"', body);
        nfa_.addByte(body, '"', to);
        // Plain characters: printable ASCII except the quote and the backslash.
        nfa_.addRange(body, 0x20, 0x21, body);
        nfa_.addRange(body, 0x23, 0x5B, body);
        nfa_.addRange(body, 0x5D, 0x7F, body);
        // UTF-8 sequences without overlong forms, surrogates or code points above U+10FFFF.
        int tail1 = nfa_.addState(), tail2 = nfa_.addState(), tail3 = nfa_.addState();
        // tailN expects N more continuation bytes: C3 A9 goes from body to tail1 and back to body.
        // C0 and C1 have no edge, since they could only encode characters that fit in one byte.
        nfa_.addRange(tail1, 0x80, 0xBF, body);
        nfa_.addRange(tail2, 0x80, 0xBF, tail1);
        nfa_.addRange(tail3, 0x80, 0xBF, tail2);
        nfa_.addRange(body, 0xC2, 0xDF, tail1);
        int e0 = nfa_.addState(), ed = nfa_.addState(), f0 = nfa_.addState(), f4 = nfa_.addState();
        // These four lead bytes need a narrower second byte: E0 80 and F0 80 would start overlong
        // forms, ED A0 a surrogate, and F4 90 a value above U+10FFFF.
        nfa_.addByte(body, 0xE0, e0);
        nfa_.addRange(e0, 0xA0, 0xBF, tail1);
        nfa_.addRange(body, 0xE1, 0xEC, tail2);
        nfa_.addByte(body, 0xED, ed);
        nfa_.addRange(ed, 0x80, 0x9F, tail1);
        nfa_.addRange(body, 0xEE, 0xEF, tail2);
        nfa_.addByte(body, 0xF0, f0);
        nfa_.addRange(f0, 0x90, 0xBF, tail2);
        nfa_.addRange(body, 0xF1, 0xF3, tail3);
        nfa_.addByte(body, 0xF4, f4);
        nfa_.addRange(f4, 0x80, 0x8F, tail2);
        // Escapes. \uXXXX outside D800-DFFF stands alone; a high surrogate must be followed by a
        // low one, and a low one alone is refused.
        int escape = nfa_.addState();
        nfa_.addByte(body, '\\', escape);
        nfa_.addBytes(escape, "\"\\/bfnrt", body);
        int u = nfa_.addState();
        nfa_.addByte(escape, 'u', u);
        // hexN expects N more hex digits before the string goes on, so other branches can join the
        // chain wherever the right number is left.
        int hex3 = nfa_.addState(), hex2 = nfa_.addState(), hex1 = nfa_.addState();
        nfa_.addBytes(hex1, hexDigits, body);
        nfa_.addBytes(hex2, hexDigits, hex1);
        nfa_.addBytes(hex3, hexDigits, hex2);
        // D is left out because the digit after it decides between a plain character and a
        // surrogate.
        nfa_.addBytes(u, "0123456789abcefABCEF", hex3);
        int d = nfa_.addState();
        nfa_.addBytes(u, "dD", d);
        nfa_.addBytes(d, "01234567", hex2);
        int high2 = nfa_.addState(), high1 = nfa_.addState(), high0 = nfa_.addState();
        nfa_.addBytes(d, "89abAB", high2);
        nfa_.addBytes(high2, hexDigits, high1);
        nfa_.addBytes(high1, hexDigits, high0);
        int lowSlash = nfa_.addState(), lowU = nfa_.addState(), lowD = nfa_.addState();
        nfa_.addByte(high0, '\\', lowSlash);
        nfa_.addByte(lowSlash, 'u', lowU);
        nfa_.addBytes(lowU, "dD", lowD);
        nfa_.addBytes(lowD, "cdefCDEF", hex2);
    }

    void integer(int from, int to) {
        // A zero goes straight to `to`, while other first digits loop on `digits`. Looping on `to`
        // instead would let digits follow the zero and accept 01. The text -0 is accepted.
        int sign = nfa_.addState(), digits = nfa_.addState();
        nfa_.addEpsilon(from, sign);
        nfa_.addByte(from, '-', sign);
        nfa_.addByte(sign, '0', to);
        nfa_.addRange(sign, '1', '9', digits);
        nfa_.addRange(digits, '0', '9', digits);
        nfa_.addEpsilon(digits, to);
    }

    void number(int from, int to) {
        // The part before the dot ends in the private state `whole`, since more edges must leave
        // it. For 1.5e-3, the 1 reaches whole, .5 reaches fraction, e- reaches esign and 3 reaches
        // edigits. The texts 1. and 1e are refused because dot and esign can only be left with a
        // digit.
        int whole = nfa_.addState();
        integer(from, whole);
        int dot = nfa_.addState(), fraction = nfa_.addState();
        nfa_.addByte(whole, '.', dot);
        nfa_.addRange(dot, '0', '9', fraction);
        nfa_.addRange(fraction, '0', '9', fraction);
        int beforeExponent = nfa_.addState();
        nfa_.addEpsilon(whole, beforeExponent);
        nfa_.addEpsilon(fraction, beforeExponent);
        int e = nfa_.addState(), esign = nfa_.addState(), edigits = nfa_.addState();
        nfa_.addBytes(beforeExponent, "eE", e);
        nfa_.addEpsilon(e, esign);
        nfa_.addBytes(e, "+-", esign);
        nfa_.addRange(esign, '0', '9', edigits);
        nfa_.addRange(edigits, '0', '9', edigits);
        nfa_.addEpsilon(edigits, to);
        nfa_.addEpsilon(beforeExponent, to);
    }

    ByteNfa& nfa_;
};

}  // namespace

Result<JsonAutomaton> JsonAutomaton::compile(std::string_view schemaText) {
    Json schema;
    try {
        schema = Json::parse(schemaText);
    } catch (const std::exception& e) {
        return Error(std::string("Unsupported JSON schema: it is not valid JSON (") + e.what() + ")",
                     GrammarError::unsupportedSchema);
    }
    ByteNfa nfa;
    int start = nfa.addState();
    int accept = nfa.addState();
    SchemaTranslator translator(nfa);
    if (auto s = translator.value(schema, start, accept, ""); !s) return s.error();
    auto dfa = nfa.determinize(start, accept, maxAutomatonStates);
    if (!dfa) return dfa.error();

    JsonAutomaton automaton;
    automaton.table_ = std::move(dfa->table);
    automaton.accepting_ = std::move(dfa->accepting);
    automaton.complete_.assign(automaton.accepting_.size(), 0);
    for (size_t s = 0; s < automaton.accepting_.size(); ++s) {
        if (!automaton.accepting_[s]) continue;
        bool anyNext = false;
        // Determinizing dropped the states that cannot reach acceptance, so any edge left means a
        // longer answer exists. For a top-level integer, the state after 12 is accepting but not
        // complete, while the one after 0 is both.
        for (int b = 0; b < 256 && !anyNext; ++b) anyNext = automaton.table_[s * 256 + b] >= 0;
        automaton.complete_[s] = anyNext ? 0 : 1;
    }
    return automaton;
}

int32_t JsonAutomaton::run(int32_t state, std::string_view bytes) const {
    for (char c : bytes) {
        // A negative state would make next index outside the table, so the refusal is caught
        // before each lookup.
        if (state < 0) return dead;
        state = next(state, static_cast<uint8_t>(c));
    }
    return state;
}

bool JsonAutomaton::accepts(std::string_view text) const {
    int32_t s = run(start(), text);
    return s >= 0 && isAccepting(s);
}

// Stops at an accepting state, because the answer may end there, and at the second possible byte.
// For an object whose one required property a is a boolean, the start gives {"a": and the state
// after t gives rue}. The walk ends even in automata with loops: each state can still reach
// acceptance, so a chain of single choices cannot circle for ever.
std::string JsonAutomaton::forcedText(int32_t state) const {
    std::string forced;
    while (state >= 0 && !isAccepting(state)) {
        int32_t only = dead;
        int onlyByte = -1;
        for (int b = 0; b < 256; ++b) {
            int32_t t = next(state, static_cast<uint8_t>(b));
            if (t < 0) continue;
            if (onlyByte >= 0) return forced;
            only = t;
            onlyByte = b;
        }
        if (onlyByte < 0) break;
        forced.push_back(static_cast<char>(onlyByte));
        state = only;
    }
    return forced;
}

std::vector<uint8_t> JsonAutomaton::allowedBytes(int32_t state) const {
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 256; ++b)
        if (next(state, static_cast<uint8_t>(b)) >= 0) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

}  // namespace qx
