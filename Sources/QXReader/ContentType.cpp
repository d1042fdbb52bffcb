/*
 * Decides a file's content type from its extension and, only when that names none, from signatures
 * matched at fixed offsets in its first bytes.
 */
#include "QXReader/ContentType.h"

#include <unistd.h>

namespace qx {

ContentType contentTypeForBytes(std::string_view head) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    if (starts("%PDF-")) return ContentType::pdf;
    if (starts("\x89PNG\r\n\x1a\n")) return ContentType::png;
    if (starts("\xFF\xD8\xFF")) return ContentType::jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return ContentType::gif;
    // The lengths are given because both signatures hold a NUL, where a plain literal would end:
    // "MM\0*" would match on "MM" alone.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ContentType::tiff;
    if (starts("RIFF") && starts("WEBP", 8)) return ContentType::webp;
    if (starts("BM") && head.size() >= 26) return ContentType::bmp;
    if (starts("ftyp", 4) && (starts("heic", 8) || starts("heix", 8) || starts("mif1", 8) || starts("msf1", 8) ||
                              starts("avif", 8) || starts("hevc", 8)))
        return ContentType::heic;
    if (starts("{\\rtf")) return ContentType::rtf;
    return ContentType::data;
}

ContentType contentTypeOfOpened(int fd, const std::filesystem::path& name) {
    ContentType byName = contentTypeForExtension(lowercasedExtension(name.native()));
    if (byName != ContentType::data) return byName;
    // Enough for the tests above: the furthest signature ends at byte 12, and the "BM" one needs
    // 26 bytes present.
    char buffer[32];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? contentTypeForBytes(std::string_view(buffer, static_cast<size_t>(n))) : ContentType::data;
}

}  // namespace qx
