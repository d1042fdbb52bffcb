/*
 * Checks the fixed vocabularies for documents, files and languages: conversion to and from raw
 * text, the word for each language, the money group, and the category chosen from a file's kind
 * and type. Near misses are refused in both readers, by an empty optional from fromRaw and by an
 * exception from JSON.
 */
#include "QXCore/Vocabulary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace qx;

namespace {

TEST(Vocabulary, RawValuesRoundTripAndAreCaseSensitive) {
    // The raw text is hyphenated and differs from the enumerator's spelling, so "bankStatement"
    // does not match, and neither does a change of case.
    EXPECT_EQ(fromRaw<DocumentType>("bank-statement"), DocumentType::bankStatement);
    EXPECT_FALSE(fromRaw<DocumentType>("bankStatement"));
    EXPECT_FALSE(fromRaw<DocumentType>("Invoice"));
    EXPECT_FALSE(fromRaw<NamingLanguage>("IT"));
    EXPECT_FALSE(fromRaw<NamingLanguage>(""));
    // If two cases shared a raw text, at least one of them would read back as the other and fail
    // here.
    for (DocumentType t : allCases<DocumentType>()) EXPECT_EQ(fromRaw<DocumentType>(rawValue(t)), t);
    for (FileKind k : allCases<FileKind>()) EXPECT_EQ(fromRaw<FileKind>(rawValue(k)), k);
    for (FileCategory c : allCases<FileCategory>()) EXPECT_EQ(fromRaw<FileCategory>(rawValue(c)), c);
    EXPECT_EQ(allCases<DocumentType>().size(), 28u);
    EXPECT_EQ(allCases<DocumentType>().front(), DocumentType::invoice);
    EXPECT_EQ(allCases<DocumentType>().back(), DocumentType::other);
}

TEST(Vocabulary, WordsAndMoney) {
    EXPECT_EQ(word(DocumentType::idDocument, NamingLanguage::english), "id-document");
    EXPECT_EQ(word(DocumentType::idDocument, NamingLanguage::italian), "documento-identita");
    EXPECT_EQ(word(DocumentType::other, NamingLanguage::italian), "documento");
    EXPECT_EQ(word(DocumentType::photo, NamingLanguage::italian), "foto");
    EXPECT_EQ(word(DocumentType::chat, NamingLanguage::italian), word(DocumentType::chat, NamingLanguage::english));
    EXPECT_EQ(word(DocumentType::social, NamingLanguage::italian), "social");
    int money = 0;
    // Each true adds 1, so this counts the money types across the whole vocabulary; adding one to
    // the group changes the 6 below.
    for (DocumentType t : allCases<DocumentType>()) money += isMoney(t);
    EXPECT_EQ(money, 6);
    EXPECT_TRUE(isMoney(DocumentType::bankStatement));
    EXPECT_EQ(promptName(NamingLanguage::italian), "Italian");
    EXPECT_EQ(promptName(NamingLanguage::english), "English");
}

TEST(Vocabulary, CategoryFromKindAndType) {
    struct Case {
        FileKind kind;
        std::optional<DocumentType> type;
        FileCategory expected;
    };
    // The type decides only between documents and invoices for the document kind: a payslip moves
    // to invoices, a ticket stays. For a photo, screenshot or other file the kind wins, even when
    // the type is invoice.
    const Case cases[] = {
        {FileKind::document, std::nullopt, FileCategory::documents},
        {FileKind::document, DocumentType::payslip, FileCategory::invoices},
        {FileKind::document, DocumentType::ticket, FileCategory::documents},
        {FileKind::photo, DocumentType::invoice, FileCategory::photos},
        {FileKind::screenshot, DocumentType::invoice, FileCategory::screenshots},
        {FileKind::other, DocumentType::invoice, FileCategory::other},
    };
    for (const auto& c : cases) EXPECT_EQ(categoryOf(c.kind, c.type), c.expected);
}

TEST(Vocabulary, JsonDecodingRejectsUnknownText) {
    EXPECT_EQ(nlohmann::json("bank-statement").get<DocumentType>(), DocumentType::bankStatement);
    // An underscore makes a different text and 3 is the wrong JSON type; both must throw rather
    // than yield some default case.
    EXPECT_THROW(nlohmann::json("bank_statement").get<DocumentType>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<FileKind>(), nlohmann::json::exception);
    EXPECT_EQ(nlohmann::json(FileCategory::invoices).dump(), "\"invoices\"");
}

}  // namespace
