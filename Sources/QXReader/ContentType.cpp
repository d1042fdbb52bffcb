#include "QXReader/ContentType.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>

namespace qx {

bool isImage(ContentType type) {
    switch (type) {
        case ContentType::png: case ContentType::jpeg: case ContentType::heic: case ContentType::gif:
        case ContentType::tiff: case ContentType::webp: case ContentType::bmp: case ContentType::otherImage:
            return true;
        default:
            return false;
    }
}

ContentType contentTypeForExtension(std::string_view extension) {
    static const std::unordered_map<std::string_view, ContentType> table = [] {
        std::unordered_map<std::string_view, ContentType> t;
        auto add = [&](ContentType type, std::initializer_list<std::string_view> extensions) {
            for (auto e : extensions) t.emplace(e, type);
        };
        add(ContentType::png, {"png"});
        add(ContentType::jpeg, {"jpg", "jpeg", "jpe", "jfif"});
        add(ContentType::heic, {"heic", "heif", "hif", "avif"});
        add(ContentType::gif, {"gif"});
        add(ContentType::tiff, {"tif", "tiff"});
        add(ContentType::webp, {"webp"});
        add(ContentType::bmp, {"bmp"});
        add(ContentType::otherImage, {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "ico", "jxl", "jp2"});
        add(ContentType::pdf, {"pdf"});
        add(ContentType::html, {"html", "htm", "xhtml", "shtml"});
        add(ContentType::plainText, {"txt", "text", "csv", "tsv", "log", "json", "xml", "yaml", "yml", "ini",
                                     "conf", "cfg", "srt", "vtt", "md", "markdown", "tex", "rst", "org"});
        add(ContentType::sourceCode, {"c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx", "m", "mm", "swift", "py",
                                      "js", "mjs", "ts", "tsx", "jsx", "java", "kt", "go", "rs", "rb", "php",
                                      "sh", "bash", "zsh", "fish", "pl", "lua", "sql", "css", "scss", "cs",
                                      "r", "scala", "toml", "cmake", "mk", "vue"});
        add(ContentType::rtf, {"rtf"});
        return t;
    }();
    auto found = table.find(extension);
    return found == table.end() ? ContentType::data : found->second;
}

ContentType contentTypeForBytes(std::string_view head) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    if (starts("%PDF-")) return ContentType::pdf;
    if (starts("\x89PNG\r\n\x1a\n")) return ContentType::png;
    if (starts("\xFF\xD8\xFF")) return ContentType::jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return ContentType::gif;
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ContentType::tiff;
    if (starts("RIFF") && starts("WEBP", 8)) return ContentType::webp;
    if (starts("BM") && head.size() >= 26) return ContentType::bmp;
    if (starts("ftyp", 4) && (starts("heic", 8) || starts("heix", 8) || starts("mif1", 8) || starts("msf1", 8) ||
                              starts("avif", 8) || starts("hevc", 8)))
        return ContentType::heic;
    if (starts("{\\rtf")) return ContentType::rtf;
    return ContentType::data;
}

std::string lowercasedExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

ContentType contentTypeOfOpened(int fd, const std::filesystem::path& name) {
    ContentType byName = contentTypeForExtension(lowercasedExtension(name));
    if (byName != ContentType::data) return byName;
    char buffer[32];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? contentTypeForBytes(std::string_view(buffer, static_cast<size_t>(n))) : ContentType::data;
}

ContentType contentTypeOf(const std::filesystem::path& file) {
    ContentType byName = contentTypeForExtension(lowercasedExtension(file));
    if (byName != ContentType::data) return byName;
    // Non-blocking so that a FIFO never stalls the reader.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ContentType::data;
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? contentTypeForBytes(std::string_view(buffer, static_cast<size_t>(n))) : ContentType::data;
}

}  // namespace qx
