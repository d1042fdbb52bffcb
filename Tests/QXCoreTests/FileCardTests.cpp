/*
 * Pins down the JSON forms of FileCard and HiddenFacts: what decoding accepts and refuses, which
 * keys encoding leaves out, and the exact schema text. Cards are decoded from hand-written JSON or
 * encoded and parsed back with nlohmann, so the checks do not depend on key order. The equality
 * and hash checks cover values that differ only in an optional or nested field.
 */
#include "QXCore/FileCard.h"
#include "QXCore/HiddenFacts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace qx;

namespace {

TEST(FileCard, NullAndMissingOptionalsDecodeAlike) {
    auto withNulls = FileCard::decode(
        R"({"kind":"document","source":null,"type":"invoice","date":null,"description":"d","summary":"s"})");
    auto withoutKeys = FileCard::decode(R"({"kind":"document","type":"invoice","description":"d","summary":"s"})");
    ASSERT_TRUE(withNulls.ok());
    ASSERT_TRUE(withoutKeys.ok());
    EXPECT_FALSE(withNulls->source);
    EXPECT_FALSE(withNulls->date);
    EXPECT_EQ(*withNulls, *withoutKeys);
}

TEST(FileCard, DecodingErrors) {
    // In order: the required summary is missing, the type is spelled with an underscore where the
    // schema has "bank-statement", the description is a number, the top level is an array, and the
    // text is cut short.
    const char* bad[] = {
        R"({"kind":"document","type":"invoice","description":"d"})",
        R"({"kind":"document","type":"bank_statement","description":"d","summary":"s"})",
        R"({"kind":"document","type":"invoice","description":3,"summary":"s"})",
        R"(["kind"])",
        R"({"kind":"docu)",
    };
    for (const char* json : bad) EXPECT_FALSE(FileCard::decode(json).ok()) << json;
}

TEST(FileCard, AcceptsOtherKindAndIgnoresExtraKeys) {
    auto card = FileCard::decode(R"({"kind":"other","type":"other","description":"d","summary":"s","language":"it"})");
    ASSERT_TRUE(card.ok());
    EXPECT_EQ(card->kind, FileKind::other);
}

TEST(FileCard, EncodingLeavesOutAbsentOptionals) {
    FileCard card{FileKind::photo, std::nullopt, DocumentType::photo, std::nullopt, "d", "s"};
    auto json = nlohmann::json::parse(card.encode());
    // Of the six fields only the four required ones are written; source and date are left out
    // rather than written as null.
    EXPECT_EQ(json.size(), 4u);
    for (const char* key : {"kind", "type", "description", "summary"}) EXPECT_TRUE(json.contains(key));
    FileCard emptySource = card;
    emptySource.source = "";
    // An empty source is still a present one, so it must not compare equal to an absent source.
    EXPECT_NE(card, emptySource);
}

TEST(FileCard, SchemaIsTheFixedOneLineText) {
    const std::string& schema = FileCard::jsonSchema();
    // The exact length guards the whole text: adding a type or reformatting the schema fails here
    // and has to be a deliberate change.
    EXPECT_EQ(schema.size(), 636u);
    auto parsed = nlohmann::json::parse(schema);
    auto types = parsed["properties"]["type"]["enum"];
    EXPECT_EQ(types.size(), 28u);
    EXPECT_EQ(types.front(), "invoice");
    EXPECT_EQ(types.back(), "other");
    for (const char* kebab : {"bank-statement", "id-document", "error-message"})
        EXPECT_NE(schema.find(std::string("\"") + kebab + "\""), std::string::npos);
    EXPECT_EQ(schema.find(' '), std::string::npos);
}

TEST(HiddenFacts, EqualityCodingAndRequiredKeys) {
    HiddenFacts a;
    a.fileDate = Instant(std::chrono::seconds(1700000000));
    auto json = nlohmann::json(a);
    // The place is unset and so has no key, while placeFromFolder is written even when it is
    // false.
    EXPECT_EQ(json.size(), 2u);
    EXPECT_TRUE(json.contains("fileDate"));
    EXPECT_TRUE(json.contains("placeFromFolder"));
    EXPECT_EQ(json.get<HiddenFacts>(), a);

    HiddenFacts b = a;
    b.placeFromFolder = true;
    EXPECT_NE(a, b);
    HiddenFacts c = a, d = a;
    c.place = Place{"Siena", "IT"};
    d.place = Place{"Siena", "FR"};
    // Two places with the same name in different countries must stay different, so equality has to
    // look at both fields.
    EXPECT_NE(c, d);
    // Equal values built separately must hash alike, or lookups in unordered containers would miss
    // them.
    EXPECT_EQ(std::hash<Place>{}(Place{"Siena", "IT"}), std::hash<Place>{}(Place{"Siena", "IT"}));

    auto full = nlohmann::json(c);
    full.erase("placeFromFolder");
    // Since placeFromFolder is always written, its absence means damaged data: decoding throws
    // instead of taking it as false.
    EXPECT_THROW(full.get<HiddenFacts>(), nlohmann::json::exception);
}

}  // namespace
