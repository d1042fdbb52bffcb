/*
 * Converts enum values to and from their raw texts, for JSON and generated names, using constant
 * tables. Going from value to text takes the enumerator's number as a table index, so the tables
 * must follow declaration order; going back scans for an equal text. The JSON writers go through
 * rawValue, and the readers through fromRaw, whose empty result they turn into an exception. The
 * document-type table also carries the money flag by which categoryOf tells invoices from other
 * documents.
 */
#include "QXCore/Vocabulary.h"

#include <nlohmann/json.hpp>

#include <array>

namespace qx {
namespace {

// One row a document type. Since raw is both the JSON text and the English word, rewording it for
// nicer names would also change what JSON reads and writes.
struct DocumentTypeInfo {
    DocumentType type;
    std::string_view raw;  // also the English word
    std::string_view italian;
    // Wider than invoices proper: payslips, taxes and bank statements are set too, and so land in
    // the invoices category.
    bool money;
};

// Rows must stand in the order of the DocumentType enumerators, since rawValue, isMoney and word
// index by number: bankStatement is 10, so it is the eleventh row. Two swapped rows would compile
// and silently give each type the other's texts. A new enumerator needs its row at the same
// position and a larger size both here and in kTypeCases.
constexpr std::array<DocumentTypeInfo, 28> kDocumentTypes{{
    {DocumentType::invoice, "invoice", "fattura", true},
    {DocumentType::receipt, "receipt", "ricevuta", true},
    {DocumentType::bill, "bill", "bolletta", true},
    {DocumentType::ticket, "ticket", "biglietto", false},
    {DocumentType::booking, "booking", "prenotazione", false},
    {DocumentType::contract, "contract", "contratto", false},
    {DocumentType::quote, "quote", "preventivo", false},
    {DocumentType::insurance, "insurance", "polizza", false},
    {DocumentType::payslip, "payslip", "cedolino", true},
    {DocumentType::tax, "tax", "tasse", true},
    {DocumentType::bankStatement, "bank-statement", "estratto-conto", true},
    {DocumentType::idDocument, "id-document", "documento-identita", false},
    {DocumentType::medical, "medical", "referto", false},
    {DocumentType::letter, "letter", "lettera", false},
    {DocumentType::form, "form", "modulo", false},
    {DocumentType::manual, "manual", "manuale", false},
    {DocumentType::report, "report", "relazione", false},
    {DocumentType::presentation, "presentation", "presentazione", false},
    {DocumentType::notes, "notes", "appunti", false},
    {DocumentType::article, "article", "articolo", false},
    {DocumentType::chat, "chat", "chat", false},
    {DocumentType::errorMessage, "error-message", "errore", false},
    {DocumentType::dashboard, "dashboard", "pannello", false},
    {DocumentType::settings, "settings", "impostazioni", false},
    {DocumentType::social, "social", "social", false},
    {DocumentType::map, "map", "mappa", false},
    {DocumentType::photo, "photo", "foto", false},
    {DocumentType::other, "other", "documento", false},
}};

// Each list of cases and the list of raw texts after it are paired by position, and both follow
// the declaration order of the enum.
constexpr std::array<FileKind, 4> kKinds{FileKind::document, FileKind::photo, FileKind::screenshot, FileKind::other};
constexpr std::array<std::string_view, 4> kKindRaw{"document", "photo", "screenshot", "other"};
constexpr std::array<FileCategory, 5> kCategories{FileCategory::documents, FileCategory::photos,
                                                  FileCategory::screenshots, FileCategory::invoices,
                                                  FileCategory::other};
constexpr std::array<std::string_view, 5> kCategoryRaw{"documents", "photos", "screenshots", "invoices", "other"};
constexpr std::array<NamingLanguage, 2> kLanguages{NamingLanguage::italian, NamingLanguage::english};
constexpr std::array<std::string_view, 2> kLanguageRaw{"it", "en"};

// Derived from the table at compile time, so allCases can hand out a contiguous run of plain enum
// values without a second list to keep in step.
constexpr std::array<DocumentType, 28> kTypeCases = [] {
    std::array<DocumentType, 28> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = kDocumentTypes[i].type;
    return out;
}();

// Both arrays share N, so a case list and a text list of different lengths do not compile. The
// comparison is exact: "Photo" or an empty text gives no value.
template <typename Enum, size_t N>
std::optional<Enum> lookup(const std::array<Enum, N>& cases, const std::array<std::string_view, N>& raws,
                           std::string_view raw) {
    for (size_t i = 0; i < N; ++i)
        if (raws[i] == raw) return cases[i];
    return std::nullopt;
}

// Throws before the caller assigns anything, so a from_json target keeps its earlier value when
// the text is unknown. typeName serves only the message.
template <typename Enum>
Enum decodeRaw(const nlohmann::json& j, const char* typeName) {
    const auto& text = j.get_ref<const std::string&>();  // throws type_error for non-strings
    if (auto value = fromRaw<Enum>(text)) return *value;
    throw nlohmann::json::other_error::create(
        501, std::string("Cannot initialize ") + typeName + " from invalid String value " + text, &j);
}

}  // namespace

// The view points at a string literal and stays valid for the whole run. The index is not checked,
// so the value must be a declared enumerator; a number cast from elsewhere has to be verified
// first.
std::string_view rawValue(FileKind value) {
    return kKindRaw[static_cast<size_t>(value)];
}
std::string_view rawValue(FileCategory value) {
    return kCategoryRaw[static_cast<size_t>(value)];
}
std::string_view rawValue(NamingLanguage value) {
    return kLanguageRaw[static_cast<size_t>(value)];
}
std::string_view rawValue(DocumentType value) {
    return kDocumentTypes[static_cast<size_t>(value)].raw;
}

template <>
std::optional<FileKind> fromRaw<FileKind>(std::string_view raw) {
    return lookup(kKinds, kKindRaw, raw);
}
template <>
std::optional<FileCategory> fromRaw<FileCategory>(std::string_view raw) {
    return lookup(kCategories, kCategoryRaw, raw);
}
template <>
std::optional<NamingLanguage> fromRaw<NamingLanguage>(std::string_view raw) {
    return lookup(kLanguages, kLanguageRaw, raw);
}
template <>
std::optional<DocumentType> fromRaw<DocumentType>(std::string_view raw) {
    // Only the raw column is searched, so an Italian word such as "fattura" gives no value.
    for (const auto& info : kDocumentTypes)
        if (info.raw == raw) return info.type;
    return std::nullopt;
}

// The span refers to a constant with static storage, so callers may keep it; the same holds for
// the other three.
template <>
std::span<const FileKind> allCases<FileKind>() {
    return kKinds;
}
template <>
std::span<const FileCategory> allCases<FileCategory>() {
    return kCategories;
}
template <>
std::span<const NamingLanguage> allCases<NamingLanguage>() {
    return kLanguages;
}
template <>
std::span<const DocumentType> allCases<DocumentType>() {
    return kTypeCases;
}

bool isMoney(DocumentType type) {
    return kDocumentTypes[static_cast<size_t>(type)].money;
}

std::string_view word(DocumentType type, NamingLanguage language) {
    const auto& info = kDocumentTypes[static_cast<size_t>(type)];
    // Every language but English takes the Italian column, so a further language would need its
    // own column and a choice here.
    return language == NamingLanguage::english ? info.raw : info.italian;
}

std::string_view promptName(NamingLanguage language) {
    return language == NamingLanguage::english ? "English" : "Italian";
}

FileCategory categoryOf(FileKind kind, std::optional<DocumentType> type) {
    switch (kind) {
        case FileKind::photo: return FileCategory::photos;
        case FileKind::screenshot: return FileCategory::screenshots;
        case FileKind::other: return FileCategory::other;
        // Only this kind goes on to the type test. With no default label, a compiler can warn when
        // a new kind is left out.
        case FileKind::document: break;
    }
    // The optional is tested before it is read, so a document without a type falls under
    // documents. A document of type receipt gives invoices, while a photo of a receipt has already
    // returned photos above.
    return type && isMoney(*type) ? FileCategory::invoices : FileCategory::documents;
}

void to_json(nlohmann::json& j, FileKind value) {
    j = std::string(rawValue(value));
}
void from_json(const nlohmann::json& j, FileKind& value) {
    value = decodeRaw<FileKind>(j, "FileKind");
}
void to_json(nlohmann::json& j, FileCategory value) {
    j = std::string(rawValue(value));
}
void from_json(const nlohmann::json& j, FileCategory& value) {
    value = decodeRaw<FileCategory>(j, "FileCategory");
}
void to_json(nlohmann::json& j, NamingLanguage value) {
    j = std::string(rawValue(value));
}
void from_json(const nlohmann::json& j, NamingLanguage& value) {
    value = decodeRaw<NamingLanguage>(j, "NamingLanguage");
}
void to_json(nlohmann::json& j, DocumentType value) {
    j = std::string(rawValue(value));
}
void from_json(const nlohmann::json& j, DocumentType& value) {
    value = decodeRaw<DocumentType>(j, "DocumentType");
}

}  // namespace qx
