// The one table of file types by extension, for the whole engine: how the reader treats a
// file (ContentType) and the MIME type the file catalogue stores for it.
//
//   qx::contentTypeForExtension("jpg")       // ContentType::jpeg
//   qx::mimeTypeForExtension("docx")         // "application/vnd.openxmlformats-...document"
//   qx::lowercasedExtension("/a/Scan.PDF")   // "pdf"
//   qx::mimeTypeOf("/a/Scan.PDF")            // "application/pdf"
//
// Linux keeps no type beside a file, so the extension is the first clue; the reader also looks
// at a file's first bytes when the extension says nothing. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace qx {

enum class ContentType {
    png,
    jpeg,
    heic,
    gif,
    tiff,
    webp,
    bmp,
    otherImage,
    pdf,
    html,
    plainText,
    sourceCode,
    rtf,
    data,  // generic data: DOCX, DOC, ODT and everything unknown
};

bool isImage(ContentType type);

// `extension` lower-cased and without the dot; data when the table does not know it.
ContentType contentTypeForExtension(std::string_view extension);
// `extension` lower-cased and without the dot; "application/octet-stream" when unknown.
std::string_view mimeTypeForExtension(std::string_view extension);

// The MIME type of a file name or path by its extension.
std::string_view mimeTypeOf(std::string_view path);

// The extension of a path's last component without the dot, lower-cased (ASCII only); ""
// when none.
std::string lowercasedExtension(std::string_view path);

}  // namespace qx
