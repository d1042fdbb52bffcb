// The closed vocabularies every module exchanges. Their raw texts are stored (model answers,
// library columns, rules, the "language" setting), so they must never change.
//
//   auto type = qx::fromRaw<qx::DocumentType>("bank-statement");   // DocumentType::bankStatement
//   qx::rawValue(qx::FileKind::photo);                              // "photo"
//   qx::FileCategory c = qx::categoryOf(qx::FileKind::document, qx::DocumentType::invoice);
//
// JSON coding writes a value as its raw text; reading an unknown text throws
// nlohmann::json::other_error (data corrupted), never a default.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx {

enum class FileKind { document, photo, screenshot, other };
enum class FileCategory { documents, photos, screenshots, invoices, other };
enum class NamingLanguage { italian, english };
enum class DocumentType {
    invoice,
    receipt,
    bill,
    ticket,
    booking,
    contract,
    quote,
    insurance,
    payslip,
    tax,
    bankStatement,
    idDocument,
    medical,
    letter,
    form,
    manual,
    report,
    presentation,
    notes,
    article,
    chat,
    errorMessage,
    dashboard,
    settings,
    social,
    map,
    photo,
    other
};

std::string_view rawValue(FileKind value);
std::string_view rawValue(FileCategory value);
std::string_view rawValue(NamingLanguage value);
std::string_view rawValue(DocumentType value);

template <typename Enum>
std::optional<Enum> fromRaw(std::string_view raw);
template <>
std::optional<FileKind> fromRaw<FileKind>(std::string_view raw);
template <>
std::optional<FileCategory> fromRaw<FileCategory>(std::string_view raw);
template <>
std::optional<NamingLanguage> fromRaw<NamingLanguage>(std::string_view raw);
template <>
std::optional<DocumentType> fromRaw<DocumentType>(std::string_view raw);

// Every case in declaration order.
template <typename Enum>
std::span<const Enum> allCases();
template <>
std::span<const FileKind> allCases<FileKind>();
template <>
std::span<const FileCategory> allCases<FileCategory>();
template <>
std::span<const NamingLanguage> allCases<NamingLanguage>();
template <>
std::span<const DocumentType> allCases<DocumentType>();

// True for the document types that make a document an invoice for its category.
bool isMoney(DocumentType type);
// The document-type word used inside generated names: the raw value in English, the
// Italian word (plain ASCII, "-" between words) in Italian.
std::string_view word(DocumentType type, NamingLanguage language);
// "Italian" or "English": the language named in the model prompt.
std::string_view promptName(NamingLanguage language);

// photo -> photos, screenshot -> screenshots, other -> other; a document is an invoice when
// its type is money, else documents. The type is looked at only for documents.
FileCategory categoryOf(FileKind kind, std::optional<DocumentType> type);

void to_json(nlohmann::json& j, FileKind value);
void from_json(const nlohmann::json& j, FileKind& value);
void to_json(nlohmann::json& j, FileCategory value);
void from_json(const nlohmann::json& j, FileCategory& value);
void to_json(nlohmann::json& j, NamingLanguage value);
void from_json(const nlohmann::json& j, NamingLanguage& value);
void to_json(nlohmann::json& j, DocumentType value);
void from_json(const nlohmann::json& j, DocumentType& value);

}  // namespace qx
