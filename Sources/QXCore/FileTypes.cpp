/*
 * Answers two questions about an extension from one table: how the reader treats the file, and
 * which MIME type is stored for it. The table is built on first use and not changed afterwards, so
 * the lookups need no lock. A path first goes through lowercasedExtension and then into the table.
 * The two lookups by extension skip that step and compare exact bytes, so "PDF" passed straight to
 * them counts as unknown. A miss is not an error: it gives generic data and the generic MIME type.
 */
#include "QXCore/FileTypes.h"

#include "QXCore/FilePath.h"
#include "QXCore/Text.h"

#include <unordered_map>

namespace qx {

namespace {

struct FileType {
    ContentType content;
    std::string_view mime;
};

// Serves both extensions absent from the table and rows that have a content type but no MIME type
// of their own, so getting this value back does not prove that the extension is unknown.
constexpr std::string_view unknownMime = "application/octet-stream";

// Each extension once. A type the catalogue knows but the reader does not read is `data`.
const std::unordered_map<std::string_view, FileType>& fileTypes() {
    // A function-local static is initialised once even when several threads make the first call
    // together. Keys and MIME types are views of string literals, which live as long as the
    // program; a row made from a temporary string would leave a dangling view.
    static const std::unordered_map<std::string_view, FileType> table = [] {
        std::unordered_map<std::string_view, FileType> t;
        auto add = [&](ContentType content, std::string_view mime, std::initializer_list<std::string_view> names) {
            // emplace keeps the row already there, so a name listed a second time further down
            // would be dropped silently instead of replacing the first.
            for (auto name : names) t.emplace(name, FileType{content, mime});
        };
        add(ContentType::png, "image/png", {"png"});
        add(ContentType::jpeg, "image/jpeg", {"jpg", "jpeg", "jpe", "jfif"});
        add(ContentType::heic, "image/heic", {"heic", "hif"});
        // "heif" and "avif" are read the same way as "heic" but keep their own MIME types, hence
        // separate rows with one content type.
        add(ContentType::heic, "image/heif", {"heif"});
        add(ContentType::heic, "image/avif", {"avif"});
        add(ContentType::gif, "image/gif", {"gif"});
        add(ContentType::tiff, "image/tiff", {"tif", "tiff"});
        add(ContentType::webp, "image/webp", {"webp"});
        add(ContentType::bmp, "image/bmp", {"bmp"});
        add(ContentType::otherImage, "image/x-adobe-dng", {"dng"});
        add(ContentType::otherImage, "image/x-canon-cr2", {"cr2"});
        add(ContentType::otherImage, "image/x-nikon-nef", {"nef"});
        // These count as images for isImage, while their MIME type is the generic one: "cr3" gives
        // otherImage and "application/octet-stream".
        add(ContentType::otherImage, unknownMime, {"cr3", "arw", "orf", "rw2", "raf", "ico", "jxl", "jp2"});
        add(ContentType::pdf, "application/pdf", {"pdf"});
        add(ContentType::html, "text/html", {"html", "htm"});
        add(ContentType::html, unknownMime, {"xhtml", "shtml"});
        add(ContentType::plainText, "text/plain", {"txt"});
        add(ContentType::plainText, "text/markdown", {"md"});
        add(ContentType::plainText, "text/csv", {"csv"});
        add(ContentType::plainText, "application/json", {"json"});
        add(ContentType::plainText, "application/xml", {"xml"});
        add(ContentType::plainText, unknownMime,
            {"text", "tsv", "log", "yaml", "yml", "ini", "conf", "cfg", "srt", "vtt", "markdown", "tex", "rst", "org"});
        add(ContentType::sourceCode, unknownMime,
            {"c",    "h",  "cc",  "cpp", "cxx",  "hh",   "hpp", "hxx", "m",     "mm",   "swift", "py",   "js",
             "mjs",  "ts", "tsx", "jsx", "java", "kt",   "go",  "rs",  "rb",    "php",  "sh",    "bash", "zsh",
             "fish", "pl", "lua", "sql", "css",  "scss", "cs",  "r",   "scala", "toml", "cmake", "mk",   "vue"});
        add(ContentType::rtf, "text/rtf", {"rtf"});
        // The rows from here on carry the same content type as a miss, so they matter only for the
        // MIME type. Without its row, "docx" would still be data but would be stored as
        // "application/octet-stream".
        add(ContentType::data, "application/msword", {"doc"});
        add(ContentType::data, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"});
        add(ContentType::data, "application/vnd.oasis.opendocument.text", {"odt"});
        add(ContentType::data, "application/vnd.ms-excel", {"xls"});
        add(ContentType::data, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"});
        add(ContentType::data, "application/vnd.oasis.opendocument.spreadsheet", {"ods"});
        add(ContentType::data, "application/vnd.ms-powerpoint", {"ppt"});
        add(ContentType::data, "application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"});
        add(ContentType::data, "application/vnd.oasis.opendocument.presentation", {"odp"});
        add(ContentType::data, "application/vnd.apple.keynote", {"key"});
        add(ContentType::data, "application/vnd.apple.pages", {"pages"});
        add(ContentType::data, "application/vnd.apple.numbers", {"numbers"});
        add(ContentType::data, "application/epub+zip", {"epub"});
        // As data, "svg" is not an image to isImage, although its MIME type starts with "image/".
        add(ContentType::data, "image/svg+xml", {"svg"});
        add(ContentType::data, "application/zip", {"zip"});
        add(ContentType::data, "application/x-desktop", {"desktop"});
        add(ContentType::data, "audio/mpeg", {"mp3"});
        add(ContentType::data, "video/mp4", {"mp4"});
        add(ContentType::data, "video/quicktime", {"mov"});
        return t;
    }();
    return table;
}

}  // namespace

// A new image type must be added to these cases, because the default answers false without a word
// from the compiler.
bool isImage(ContentType type) {
    switch (type) {
        case ContentType::png:
        case ContentType::jpeg:
        case ContentType::heic:
        case ContentType::gif:
        case ContentType::tiff:
        case ContentType::webp:
        case ContentType::bmp:
        case ContentType::otherImage: return true;
        default: return false;
    }
}

ContentType contentTypeForExtension(std::string_view extension) {
    auto found = fileTypes().find(extension);
    return found == fileTypes().end() ? ContentType::data : found->second.content;
}

std::string_view mimeTypeForExtension(std::string_view extension) {
    auto found = fileTypes().find(extension);
    return found == fileTypes().end() ? unknownMime : found->second.mime;
}

// The temporary extension string dies on return, but the result refers to a literal in the table
// or to unknownMime, so it stays valid.
std::string_view mimeTypeOf(std::string_view path) {
    return mimeTypeForExtension(lowercasedExtension(path));
}

std::string lowercasedExtension(std::string_view path) {
    std::string extension = filepath::extension(filepath::lastComponent(path));
    // Adding 32 turns "P" (80) into "p" (112). Bytes of multi-byte UTF-8 characters lie outside A
    // to Z and pass unchanged, and the result does not depend on the locale.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return extension;
}

}  // namespace qx
