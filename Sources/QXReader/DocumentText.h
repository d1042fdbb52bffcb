// Plain text of rich-text documents, one extractor per format behind one interface:
//
//   if (auto text = qx::documentText(path, qx::DocumentFormat::docx)) use(*text);
//
// Every extractor bounds its work: DOCX and ODT read at most maxXmlBytes of the document's
// XML however far it claims to expand, RTF skips runaway nesting, DOC goes through catdoc as
// a child process with a time limit and an output cap. A file that is not of the format, or
// cannot be read, gives nothing. All calls are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

enum class DocumentFormat { rtf, docx, doc, odt };

struct DocumentLimits {
    size_t maxFileBytes = 20'000'000;  // larger documents are not read at all
    size_t maxXmlBytes = 16u << 20;    // decompressed XML read from a DOCX or ODT
    size_t maxOutputBytes = 8u << 20;  // text kept
    std::chrono::milliseconds converterTimeout{10'000};
};

class DocumentExtractor {
public:
    virtual ~DocumentExtractor() = default;
    virtual std::optional<std::string> textOfFile(const std::filesystem::path& file,
                                                  const DocumentLimits& limits) const = 0;
};

// The extractor for a format; lives for the whole process.
const DocumentExtractor& extractorFor(DocumentFormat format);

std::optional<std::string> documentText(const std::filesystem::path& file, DocumentFormat format,
                                        const DocumentLimits& limits = {});

// The same readers over bytes in memory (used by the fuzz targets and tests).
std::optional<std::string> docxText(std::string_view zipBytes, const DocumentLimits& limits = {});
std::optional<std::string> odtText(std::string_view zipBytes, const DocumentLimits& limits = {});
// The XML readers alone: "word/document.xml" and "content.xml" given as text.
std::optional<std::string> docxXmlText(std::string xml, const DocumentLimits& limits = {});
std::optional<std::string> odtXmlText(std::string xml, const DocumentLimits& limits = {});

}  // namespace qx
