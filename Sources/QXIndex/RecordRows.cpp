/*
 * Translates between FileRecord and rows of the library's file table, in both directions. bindFile
 * writes a record into statement parameters by fixed number, while FileReader resolves column
 * names to positions once and then fills a record field by field, stopping at the first value it
 * cannot decode. readFiles drives that reader over a statement whose parameters the caller has
 * already bound. Enums and dates travel as text, so an unreadable one surfaces here as a
 * decodingError naming its column. The order of fileColumns, the Column enum and the parameter
 * numbers must change together.
 */
#include "QXIndex/RecordRows.h"

namespace qx::rows {
namespace {

// Indexes into fileColumns and so into FileReader's columns_. The order must match that array, or
// a field is read from another field's column. The parameter number in bindFile is one higher:
// docType is 6 here and is bound as 7.
enum Column {
    path,
    originalName,
    status,
    kind,
    category,
    source,
    docType,
    docDate,
    details,
    summary,
    place,
    countryCode,
    captureDate,
    fileDate,
    addedDate,
    text_,
    proposedName,
    proposedFolder,
    reasons,
    projectID,
    embedding,
    byteSize,
    confidence,
    embeddingKind
};

// Reads a required enum column. A negative position, left when the statement has no such column,
// is reported like NULL, and text that fromRaw does not recognise is an error rather than a
// default value.
template <typename Enum>
Result<Enum> readRaw(const sql::Statement& s, int column, std::string_view name) {
    if (column < 0 || s.isNull(column)) return decodingError(name, "NULL");
    const std::string_view raw = s.textView(column);
    if (auto value = fromRaw<Enum>(raw)) return *value;
    return decodingError(name, raw);
}

Result<std::string> readText(const sql::Statement& s, int column, std::string_view name) {
    if (column < 0 || s.isNull(column)) return decodingError(name, "NULL");
    return s.text(column);
}

// Cannot fail: an absent column and a stored NULL both give nullopt, so the caller cannot tell
// them apart. Stored empty text stays a present, empty string.
std::optional<std::string> readOptionalText(const sql::Statement& s, int column) {
    if (column < 0 || s.isNull(column)) return std::nullopt;
    return s.text(column);
}

}  // namespace

Error decodingError(std::string_view column, std::string_view value) {
    // Clips by bytes: a 300-byte value contributes its first 80 to the message, a shorter one is
    // shown whole.
    std::string shown(value.substr(0, 80));
    return Error("valore non leggibile nella colonna " + std::string(column) + ": " + shown, sql::undecodableRow);
}

Result<Instant> readInstant(const sql::Statement& s, int column, std::string_view name) {
    if (column < 0 || s.isNull(column)) return decodingError(name, "NULL");
    const std::string_view raw = s.textView(column);
    if (auto date = text::parseInstant(raw)) return *date;
    return decodingError(name, raw);
}

// The id is not among the parameters, so a statement that needs it has to bind it separately,
// outside 1 to 24.
void bindFile(sql::Statement& s, const FileRecord& r) {
    s.bind(1, r.path);
    s.bind(2, r.originalName);
    s.bind(3, rawValue(r.status));
    s.bind(4, rawValue(r.kind));
    s.bind(5, rawValue(r.category));
    s.bind(6, r.source);
    // The null branch matters when a statement is run again: SQLite keeps bindings across a reset,
    // so skipping it would store the previous record's value. The same holds for captureDate and
    // embedding below.
    if (r.docType)
        s.bind(7, rawValue(*r.docType));
    else
        s.bindNull(7);
    s.bind(8, r.docDate);
    s.bind(9, r.details);
    s.bind(10, r.summary);
    s.bind(11, r.place);
    s.bind(12, r.countryCode);
    if (r.captureDate)
        s.bind(13, text::formatInstant(*r.captureDate));
    else
        s.bindNull(13);
    s.bind(14, text::formatInstant(r.fileDate));
    s.bind(15, text::formatInstant(r.addedDate));
    s.bind(16, r.text);
    s.bind(17, r.proposedName);
    s.bind(18, r.proposedFolder);
    s.bind(19, encodeReasons(r.reasons));
    s.bind(20, r.projectID);
    if (r.embedding)
        s.bindBlob(21, *r.embedding);
    else
        s.bindNull(21);
    s.bind(22, r.byteSize);
    s.bind(23, r.confidence);
    s.bind(24, r.embeddingKind);
}

FileReader::FileReader(const sql::Statement& statement) {
    id_ = statement.columnIndex("id");
    // Looking up by name lets a SELECT list its columns in another order or add more.
    for (size_t i = 0; i < fileColumns.size(); ++i) columns_[i] = statement.columnIndex(fileColumns[i]);
}

Result<FileRecord> FileReader::read(const sql::Statement& s) const {
    FileRecord r;
    if (id_ < 0 || s.isNull(id_)) return decodingError("id", "NULL");
    r.id = s.int64(id_);
    const auto& c = columns_;
    auto p = readText(s, c[path], "path");
    if (!p) return p.error();
    r.path = std::move(*p);
    auto o = readText(s, c[originalName], "originalName");
    if (!o) return o.error();
    r.originalName = std::move(*o);
    auto st = readRaw<FileRecord::Status>(s, c[status], "status");
    if (!st) return st.error();
    r.status = *st;
    auto k = readRaw<FileKind>(s, c[kind], "kind");
    if (!k) return k.error();
    r.kind = *k;
    auto cat = readRaw<FileCategory>(s, c[category], "category");
    if (!cat) return cat.error();
    r.category = *cat;
    r.source = readOptionalText(s, c[source]);
    // NULL is tested first because readRaw treats it as an error, while here it means no document
    // type. Text that is present but unknown still fails the whole record.
    if (c[docType] >= 0 && !s.isNull(c[docType])) {
        auto t = readRaw<DocumentType>(s, c[docType], "docType");
        if (!t) return t.error();
        r.docType = *t;
    }
    r.docDate = readOptionalText(s, c[docDate]);
    auto d = readText(s, c[details], "details");
    if (!d) return d.error();
    r.details = std::move(*d);
    auto su = readText(s, c[summary], "summary");
    if (!su) return su.error();
    r.summary = std::move(*su);
    r.place = readOptionalText(s, c[place]);
    r.countryCode = readOptionalText(s, c[countryCode]);
    if (c[captureDate] >= 0 && !s.isNull(c[captureDate])) {
        auto cd = readInstant(s, c[captureDate], "captureDate");
        if (!cd) return cd.error();
        r.captureDate = *cd;
    }
    auto fd = readInstant(s, c[fileDate], "fileDate");
    if (!fd) return fd.error();
    r.fileDate = *fd;
    auto ad = readInstant(s, c[addedDate], "addedDate");
    if (!ad) return ad.error();
    r.addedDate = *ad;
    auto tx = readText(s, c[text_], "text");
    if (!tx) return tx.error();
    r.text = std::move(*tx);
    r.proposedName = readOptionalText(s, c[proposedName]);
    r.proposedFolder = readOptionalText(s, c[proposedFolder]);
    if (c[reasons] < 0 || s.isNull(c[reasons])) return decodingError("reasons", "NULL");
    auto rs = decodeReasons(s.textView(c[reasons]));
    if (!rs) return decodingError("reasons", s.textView(c[reasons]));
    r.reasons = std::move(*rs);
    if (c[projectID] >= 0 && !s.isNull(c[projectID])) r.projectID = s.int64(c[projectID]);
    if (c[embedding] >= 0 && !s.isNull(c[embedding])) {
        auto bytes = s.blob(c[embedding]);
        // Copied because the record outlives the current row. A zero-length blob gives a present
        // but empty vector, unlike NULL.
        r.embedding = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    if (c[byteSize] < 0 || s.isNull(c[byteSize])) return decodingError("byteSize", "NULL");
    r.byteSize = s.int64(c[byteSize]);
    if (c[confidence] < 0 || s.isNull(c[confidence])) return decodingError("confidence", "NULL");
    r.confidence = s.real(c[confidence]);
    auto ek = readText(s, c[embeddingKind], "embeddingKind");
    if (!ek) return ek.error();
    r.embeddingKind = std::move(*ek);
    return r;
}

// All or nothing: an error in a later row discards the records already decoded. A statement
// without rows gives an empty vector.
Result<std::vector<FileRecord>> readFiles(sql::Statement& statement) {
    const FileReader reader(statement);
    std::vector<FileRecord> out;
    while (true) {
        auto row = statement.step();
        if (!row) return row.error();
        // The first test caught a failed step; this one is the normal end of the rows.
        if (!*row) return out;
        auto record = reader.read(statement);
        if (!record) return record.error();
        out.push_back(std::move(*record));
    }
}

}  // namespace qx::rows
