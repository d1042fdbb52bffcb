/*
 * Checks an automaton compiled from a JSON schema, which accepts exactly one compact spelling of
 * each value: keys in schema order and no white space. The file card schema is compiled once and
 * shared by the first three tests, which try whole answers, near misses and the text forced at a
 * given state. Accepted cards are also decoded, so that what the automaton lets through is known
 * to be readable by the card's decoder. The last two tests compile small schemas of their own, to
 * cover further shapes and the refusal of unsupported keywords.
 */
#include "QXAI/Grammar/GrammarError.h"
#include "QXAI/Grammar/JsonAutomaton.h"
#include "QXCore/FileCard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qx {
namespace {

// The function-local static is built on the first call and reused by later tests. The check inside
// the lambda is an EXPECT because ASSERT returns without a value and cannot be used in a lambda
// that returns one.
const JsonAutomaton& fileCardAutomaton() {
    static const JsonAutomaton automaton = [] {
        auto compiled = JsonAutomaton::compile(FileCard::jsonSchema());
        EXPECT_TRUE(compiled.ok()) << compiled.error().message;
        // The explicit move is needed because *compiled is not a plain local name; without it the
        // automaton would be copied.
        return std::move(*compiled);
    }();
    return automaton;
}

// Arguments are pasted in as raw JSON, so a string value must bring its own quotes and null is
// passed bare. That is what lets the refusal table insert a number or a broken escape. The key
// order and the absence of spaces match what the automaton demands.
std::string card(const std::string& source, const std::string& date, const std::string& description,
                 const std::string& kind = "\"photo\"", const std::string& type = "\"invoice\"") {
    return R"({"kind":)" + kind + R"(,"source":)" + source + R"(,"type":)" + type + R"(,"date":)" + date +
           R"(,"description":)" + description + R"(,"summary":"Una foto.")" + "}";
}

TEST(JsonAutomaton, FileCardAnswersItAcceptsAllDecode) {
    const std::vector<std::string> accepted = {
        card("null", "null", R"("")"),
        card(R"("Google")", R"("2024-03")", R"("fattura aprile")", "\"screenshot\"", "\"bank-statement\""),
        card("null", "null", R"("a \"quoted\" \\ / \b\f\n\r\t word")", "\"document\"", "\"other\""),
        card("null", "null", R"("\u00e8 \u0000 \uFFFF \ud83d\ude00 \uD7FF \uE000")"),
        card("null", "null", "\"caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF\x7F\""),
    };
    for (const std::string& text : accepted) {
        EXPECT_TRUE(fileCardAutomaton().accepts(text)) << text;
        auto decoded = FileCard::decode(text);
        EXPECT_TRUE(decoded.ok()) << text;
    }
}

TEST(JsonAutomaton, RefusesWhatTheSchemaOrAStrictParserRefuses) {
    // Many rows go one step past an accepted edge: ED A0 80 would encode U+D800, and F4 90 80 80
    // would be U+110000. C0 80 and E0 80 80 spell U+0000 in too many bytes. In the ordinary
    // literals \n and \t become real control characters inside the JSON string, whereas the raw
    // literals keep their backslash for the automaton to read.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"keys out of order",
         R"({"source":null,"kind":"photo","type":"invoice","date":null,"description":"","summary":""})"},
        {"missing key", R"({"kind":"photo","type":"invoice","date":null,"description":"","summary":""})"},
        {"white space",
         R"({"kind": "photo","source":null,"type":"invoice","date":null,"description":"","summary":""})"},
        {"unknown enum value", card("null", "null", R"("")", "\"photo\"", "\"bank_statement\"")},
        {"kind other is not offered", card("null", "null", R"("")", "\"other\"")},
        {"extra key",
         R"({"kind":"photo","source":null,"type":"invoice","date":null,"description":"","summary":"","x":1})"},
        {"trailing text", card("null", "null", R"("")") + " "},
        {"raw newline", card("null", "null", "\"a\nb\"")},
        {"raw tab", card("null", "null", "\"a\tb\"")},
        {"unknown escape", card("null", "null", R"("\x41")")},
        {"short unicode escape", card("null", "null", R"("\u00e")")},
        {"lone high surrogate", card("null", "null", R"("\ud83d")")},
        {"high surrogate then text", card("null", "null", R"("\ud83dx")")},
        {"two high surrogates", card("null", "null", R"("\ud83d\ud83d")")},
        {"lone low surrogate", card("null", "null", R"("\ude00")")},
        {"overlong two bytes", card("null", "null", "\"\xC0\x80\"")},
        {"overlong three bytes", card("null", "null", "\"\xE0\x80\x80\"")},
        {"encoded surrogate", card("null", "null", "\"\xED\xA0\x80\"")},
        {"above U+10FFFF", card("null", "null", "\"\xF4\x90\x80\x80\"")},
        {"invalid lead byte", card("null", "null", "\"\xF5\x80\x80\x80\"")},
        {"cut sequence", card("null", "null", "\"\xC3\"")},
        {"stray continuation", card("null", "null", "\"\x80\"")},
        {"number for a string", card("1", "null", R"("")")},
        {"unfinished", R"({"kind":"photo")"},
    };
    for (const auto& [why, text] : refused) EXPECT_FALSE(fileCardAutomaton().accepts(text)) << why;
}

TEST(JsonAutomaton, ForcedTextStopsAtTheFirstChoice) {
    // Forced text is the run of characters that can continue in just one way. It stops after
    // "kind":" because several values may follow. After the letter s a single enum value remains,
    // so the rest of it, the closing quote and the next key are forced, up to the point where
    // source may be null or a string.
    const JsonAutomaton& a = fileCardAutomaton();
    EXPECT_EQ(a.forcedText(a.start()), "{\"kind\":\"");
    int32_t afterPhoto = a.run(a.start(), "{\"kind\":\"photo");
    EXPECT_EQ(a.forcedText(afterPhoto), "\",\"source\":");
    int32_t inScreenshot = a.run(a.start(), "{\"kind\":\"s");
    EXPECT_EQ(a.forcedText(inScreenshot), "creenshot\",\"source\":");
    int32_t end = a.run(a.start(), card("null", "null", R"("")"));
    EXPECT_TRUE(a.isComplete(end));
    EXPECT_EQ(a.forcedText(end), "");
    // Dropping the last character leaves the card one closing brace short of complete.
    int32_t beforeBrace =
        a.run(a.start(), card("null", "null", R"("")").substr(0, card("null", "null", R"("")").size() - 1));
    EXPECT_EQ(a.forcedText(beforeBrace), "}");
}

TEST(JsonAutomaton, OtherSchemaShapes) {
    // Optional keys keep the listed order; integers, booleans, nested objects, const and enums of
    // any JSON value are supported.
    const std::string schema = R"({"type":"object","properties":{
        "a":{"type":"integer"},
        "b":{"type":["boolean","null"]},
        "c":{"type":"object","properties":{"x":{"const":"k"},"y":{"type":"number"}},"required":["x"]},
        "d":{"enum":[1,"two",null,true]}},
      "required":["b"],"additionalProperties":false})";
    // Only b is required at the top level, and only x inside c. Leaving out an optional key must
    // also leave out its comma, whether the key comes before b or after it.
    auto automaton = JsonAutomaton::compile(schema);
    ASSERT_TRUE(automaton.ok()) << automaton.error().message;
    const std::vector<std::string> accepted = {
        R"({"b":null})",
        R"({"a":-12,"b":true})",
        R"({"a":0,"b":false,"c":{"x":"k"},"d":"two"})",
        R"({"b":true,"c":{"x":"k","y":-0.5e+3},"d":1})",
        R"({"b":true,"d":null})",
        R"({"b":true,"c":{"x":"k","y":10}})",
    };
    for (const std::string& text : accepted) {
        EXPECT_TRUE(automaton->accepts(text)) << text;
        // A second, independent parser confirms that the texts listed as accepted are valid JSON
        // to begin with.
        EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    }
    // The last row ends its number with a point; JSON wants at least one digit after it, as in the
    // accepted -0.5e+3.
    const std::vector<std::string> refused = {
        R"({})",                        // b is required
        R"({"a":1})",                   // b is required
        R"({"b":true,"a":1})",          // order
        R"({"a":01,"b":true})",         // leading zero
        R"({"a":1.5,"b":true})",        // not an integer
        R"({,"b":true})",               // stray comma
        R"({"b":true,})",               // trailing comma
        R"({"b":true,"c":{"y":1}})",    // x is required
        R"({"b":true,"c":{"x":"j"}})",  // const
        R"({"b":true,"d":2})",          // enum
        R"({"b":true,"c":{"x":"k","y":1.}})",
    };
    for (const std::string& text : refused) EXPECT_FALSE(automaton->accepts(text)) << text;
}

TEST(JsonAutomaton, RefusesUnsupportedSchemasByName) {
    // Each row pairs a schema with the words its message must contain, so whoever wrote the schema
    // can find the offending keyword, key or path. An unsupported constraint has to be refused,
    // since ignoring it would accept texts that the schema forbids.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"string","pattern":"^a"})", "\"pattern\""},
        {R"({"type":"string","maxLength":3})", "\"maxLength\""},
        {R"({"type":"array","items":{"type":"string"}})", "\"items\""},
        {R"({"type":"array"})", "type \"array\""},
        {R"({"anyOf":[{"type":"string"}]})", "\"anyOf\""},
        {R"({"type":"object","properties":{"a":{"$ref":"#/x"}}})", "/properties/a"},
        {R"({"type":"object","properties":{},"required":["a"]})", "required key \"a\""},
        {R"({"type":"object","additionalProperties":{"type":"string"}})", "additionalProperties"},
        {R"({"type":"string","enum":["a",1]})", "enum value 1"},
        {R"({"description":"no type"})", "without \"type\""},
        {R"({"type":"object",)", "not valid JSON"},
        {R"(true)", "not an object"},
    };
    for (const auto& [schema, mention] : cases) {
        auto result = JsonAutomaton::compile(schema);
        // ASSERT stops the test here because the next lines read error(), which has meaning only
        // for a failed result.
        ASSERT_FALSE(result.ok()) << schema;
        EXPECT_EQ(result.error().code, GrammarError::unsupportedSchema) << schema;
        EXPECT_NE(result.error().message.find(mention), std::string::npos) << result.error().message;
    }
}

}  // namespace
}  // namespace qx
