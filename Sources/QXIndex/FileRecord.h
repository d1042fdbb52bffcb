// The rows of the library: FileRecord (table file), ProjectRecord (table project) and
// RuleRecord (table rule). Plain values: copies are independent and any thread may use its own.
//
//   qx::FileRecord r = qx::FileRecord::make("/home/a/Documenti/fattura.pdf", "fattura.pdf",
//                                           qx::FileRecord::Status::proposed, FileKind::document,
//                                           FileCategory::invoices);
//   r.embedding = qx::FileRecord::encode(vector);   // 256 floats -> 1024 bytes
//   r.name();            // "fattura.pdf"
//   r.displayDate();     // capture date, else the document month, else the file date
//
// Storing rows is Library's business (Library.h).
#pragma once

#include "QXCore/YearMonth.h"

#include "QXCore/Calendar.h"
#include "QXCore/Text.h"
#include "QXCore/Vocabulary.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct FileRecord {
    enum class Status { new_, proposed, accepted, kept, failed, indexed };

    std::optional<int64_t> id;
    std::string path;
    std::string originalName;
    Status status = Status::new_;
    FileKind kind = FileKind::other;
    FileCategory category = FileCategory::other;
    std::optional<std::string> source;
    std::optional<DocumentType> docType;
    std::optional<std::string> docDate;  // "YYYY-MM"; only the first seven characters count
    std::string details;
    std::string summary;
    std::optional<std::string> place;
    std::optional<std::string> countryCode;
    std::optional<Instant> captureDate;
    Instant fileDate{};
    Instant addedDate{};
    std::string text;
    std::optional<std::string> proposedName;
    std::optional<std::string> proposedFolder;
    std::vector<std::string> reasons;
    std::optional<int64_t> projectID;
    std::optional<std::vector<uint8_t>> embedding;  // little-endian 32-bit floats, no header
    int64_t byteSize = 0;
    double confidence = 0;
    std::string embeddingKind = "text";  // "text" or "image"

    // The fields a caller must know; id absent, confidence 0, embedding kind "text".
    static FileRecord make(std::string path, std::string originalName, Status status, FileKind kind,
                           FileCategory category);

    // file:// URL of path, with bytes outside the URL-safe set percent-encoded.
    std::string url() const;
    // Last path component.
    std::string name() const;
    // Extension of name() in upper case; empty when the name has no dot.
    std::string fileExtension() const;
    // captureDate, else the start of the docDate month in the calendar's time zone, else
    // fileDate. Without an argument the machine's time zone, read once per process.
    Instant displayDate() const;
    Instant displayDate(const Calendar& calendar) const;
    // The embedding as floats; absent without an embedding, empty below 4 bytes.
    std::optional<std::vector<float>> vector() const;
    static std::vector<uint8_t> encode(std::span<const float> floats);

    bool operator==(const FileRecord&) const = default;
};

struct ProjectRecord {
    std::optional<int64_t> id;
    std::string name;
    int64_t colorIndex = 0;
    std::optional<std::string> folderPath;

    bool operator==(const ProjectRecord&) const = default;
};

struct RuleRecord {
    enum class Kind { destination, cleanup };

    std::optional<int64_t> id;
    Kind kind = Kind::destination;
    std::optional<FileCategory> category;
    std::optional<DocumentType> docType;
    std::optional<std::string> folderTemplate;
    std::optional<int64_t> olderThanDays;
    bool enabled = true;

    bool operator==(const RuleRecord&) const = default;
};

std::string_view rawValue(FileRecord::Status status);
std::string_view rawValue(RuleRecord::Kind kind);
template <>
std::optional<FileRecord::Status> fromRaw<FileRecord::Status>(std::string_view raw);
template <>
std::optional<RuleRecord::Kind> fromRaw<RuleRecord::Kind>(std::string_view raw);

// The month a docDate names: its first seven characters must read "yyyy-MM" (1 to 4 year
// digits, 1 or 2 month digits, month 1 to 12). Anything else gives no month.
std::optional<YearMonth> parseDocumentMonth(std::string_view docDate);

// Reasons are stored as a compact JSON array with every "/" written as "\/".
std::string encodeReasons(const std::vector<std::string>& reasons);
std::optional<std::vector<std::string>> decodeReasons(std::string_view json);

}  // namespace qx

template <>
struct std::hash<qx::ProjectRecord> {
    size_t operator()(const qx::ProjectRecord& p) const noexcept {
        size_t h = 0;
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(p.id ? std::hash<int64_t>{}(*p.id) : 0x51ed27);
        mix(std::hash<std::string>{}(p.name));
        mix(std::hash<int64_t>{}(p.colorIndex));
        mix(p.folderPath ? std::hash<std::string>{}(*p.folderPath) : 0x2f0b3c);
        return h;
    }
};
