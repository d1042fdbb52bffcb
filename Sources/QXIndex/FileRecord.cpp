/*
 * Derives what is shown of a file row (URL, name, extension, date) and converts its fields to and
 * from their stored forms. Embeddings become raw bytes, enums become fixed words and reasons
 * become JSON text. Readers of stored text return no value for input they do not recognise,
 * leaving the fallback to the caller, as displayDate does with an unreadable month.
 */
#include "QXIndex/FileRecord.h"

#include "QXCore/IcuText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>

namespace qx {

FileRecord FileRecord::make(std::string path, std::string originalName, Status status, FileKind kind,
                            FileCategory category) {
    FileRecord record;
    record.path = std::move(path);
    record.originalName = std::move(originalName);
    record.status = status;
    record.kind = kind;
    record.category = category;
    return record;
}

std::string FileRecord::url() const {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Works on bytes, not characters: a space becomes %20 and "é" in UTF-8 becomes %C3%A9. The
    // unsigned type matters, as a negative char would index outside the hex table.
    for (unsigned char c : path) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                          c == '-' || c == '_' || c == '.' || c == '~';
        if (safe) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string FileRecord::name() const {
    // Trailing slashes are ignored, so "/a/b/" gives "b". The path "/" keeps its slash in the loop
    // and gives an empty name.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Only the last dot counts: "a.tar.gz" gives "GZ", while ".profile" and "notes." give nothing.
std::string FileRecord::fileExtension() const {
    const std::string n = name();
    const size_t dot = n.rfind('.');
    // A leading dot marks a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) return {};
    icu::UnicodeString ext = toUnicode(std::string_view(n).substr(dot + 1));
    // The root locale keeps the result the same on every machine; under Turkish rules "i" would
    // become a dotted capital.
    ext.toUpper(icu::Locale::getRoot());
    return toUtf8(ext);
}

Instant FileRecord::displayDate() const {
    static const Calendar calendar = Calendar::current();
    return displayDate(calendar);
}

Instant FileRecord::displayDate(const Calendar& calendar) const {
    if (captureDate) return *captureDate;
    if (docDate) {
        // A docDate that does not parse is passed over and the file date is used.
        if (auto month = parseDocumentMonth(*docDate)) return calendar.startOfMonth(month->year, month->month);
    }
    return fileDate;
}

std::optional<std::vector<float>> FileRecord::vector() const {
    if (!embedding) return std::nullopt;
    // The division drops an incomplete last float: 10 bytes give 2 floats. Copying the bytes
    // avoids reading floats from a buffer that need not be aligned for them.
    std::vector<float> out(embedding->size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), embedding->data(), out.size() * sizeof(float));
    return out;
}

std::vector<uint8_t> FileRecord::encode(std::span<const float> floats) {
    std::vector<uint8_t> out(floats.size_bytes());
    if (!out.empty()) std::memcpy(out.data(), floats.data(), out.size());
    return out;
}

namespace {
// Indexed by enum value, so the words must keep the order of the enumerators. fromRaw searches the
// same tables, so changing a word makes text stored with the old one unreadable.
constexpr std::array<std::string_view, 6> statusNames{"new", "proposed", "accepted", "kept", "failed", "indexed"};
constexpr std::array<std::string_view, 2> ruleKindNames{"destination", "cleanup"};
}  // namespace

std::string_view rawValue(FileRecord::Status status) {
    return statusNames[static_cast<size_t>(status)];
}
std::string_view rawValue(RuleRecord::Kind kind) {
    return ruleKindNames[static_cast<size_t>(kind)];
}

template <>
std::optional<FileRecord::Status> fromRaw<FileRecord::Status>(std::string_view raw) {
    // The match is exact, including case; an unknown word gives no value, not a default status.
    for (size_t i = 0; i < statusNames.size(); ++i)
        if (statusNames[i] == raw) return static_cast<FileRecord::Status>(i);
    return std::nullopt;
}

template <>
std::optional<RuleRecord::Kind> fromRaw<RuleRecord::Kind>(std::string_view raw) {
    for (size_t i = 0; i < ruleKindNames.size(); ++i)
        if (ruleKindNames[i] == raw) return static_cast<RuleRecord::Kind>(i);
    return std::nullopt;
}

std::optional<YearMonth> parseDocumentMonth(std::string_view docDate) {
    // Seven characters, counted as the user sees them; the accepted form is ASCII anyway, so
    // anything non-ASCII in the first seven bytes already fails below.
    const std::string head = text::graphemePrefix(docDate, 7);
    // "2024-03-15" is cut to "2024-03", with the dash at 4 and two month digits. "24-12-01" is cut
    // to "24-12-0", where four characters follow the dash, and is refused.
    const size_t dash = head.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 4) return std::nullopt;
    const size_t monthDigits = head.size() - dash - 1;
    if (monthDigits < 1 || monthDigits > 2) return std::nullopt;
    int year = 0;
    int month = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        if (i == dash) continue;
        const char c = head[i];
        // Also refuses a second dash, as in "2024-3-". With at most four year digits the sums
        // cannot overflow.
        if (c < '0' || c > '9') return std::nullopt;
        (i < dash ? year : month) = (i < dash ? year : month) * 10 + (c - '0');
    }
    if (year < 1 || month < 1 || month > 12) return std::nullopt;
    return YearMonth{year, month};
}

std::string encodeReasons(const std::vector<std::string>& reasons) {
    // The replace handler substitutes invalid UTF-8, where the default handler would throw.
    const std::string compact = nlohmann::json(reasons).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(compact.size() + 8);
    for (char c : compact) {
        // In an array of strings a slash can only occur inside a string, so escaping it in the
        // finished text is valid JSON: "a/b" is written as "a\/b" and parses back unchanged.
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<std::vector<std::string>> decodeReasons(std::string_view json) {
    // Parsing without exceptions marks bad input as discarded. A single item that is not a string
    // rejects the whole list, while "[]" gives an empty list.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(parsed.size());
    for (const auto& item : parsed) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace qx
