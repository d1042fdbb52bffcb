// The content type of a file, the way the reader dispatches on it. Linux keeps no type beside
// the file, so it comes from the lower-cased extension; a file whose extension names no type
// (or has none) is recognised by its first bytes when they are a PDF, an image or RTF, else
// it is generic data. Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qx {

enum class ContentType {
    png, jpeg, heic, gif, tiff, webp, bmp, otherImage,
    pdf,
    html,
    plainText,
    sourceCode,
    rtf,
    data,  // generic data: DOCX, DOC, ODT and everything unknown
};

bool isImage(ContentType type);
// "pdf" -> pdf, "MD" is not lower-cased here: pass the lower-cased extension without a dot.
ContentType contentTypeForExtension(std::string_view extension);
// By magic number only; data when the bytes say nothing.
ContentType contentTypeForBytes(std::string_view head);
// The extension's type, else the bytes' type (reads the first bytes of the file).
ContentType contentTypeOf(const std::filesystem::path& file);
// The same for a file already open on `fd`, read from its start whatever its offset.
ContentType contentTypeOfOpened(int fd, const std::filesystem::path& name);

// The path's extension without the dot, lower-cased (ASCII only); "" when none.
std::string lowercasedExtension(const std::filesystem::path& file);

}  // namespace qx
