/*
 * Turns an open file descriptor into RGB pictures, with cheap checks first and a decoder last.
 * drawPictures stats the descriptor, lets kindOf choose between PDF and picture, applies the size
 * cap of that kind and only then calls PdfReader or ImageReader. The name contributes nothing but
 * its extension; content is reached through the descriptor.
 */
#include "QXReader/FilePictures.h"

#include "QXReader/ContentType.h"
#include "QXReader/FileInspector.h"
#include "QXReader/ImageReader.h"
#include "QXReader/PdfReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace qx {
namespace {

constexpr int kMaxSide = 4096;
constexpr int kMaxPages = 50;

// The bytes decide; the extension only says "picture" for formats we do not sniff here (SVG,
// JPEG XL, JPEG 2000, AVIF), which the picture decoder then sniffs itself.
enum class Drawn { pdf, picture, nothing };

Drawn kindOf(int fd, const std::filesystem::path& name) {
    char head[1024];
    // Reading at an explicit offset leaves the descriptor's own position alone, so the caller and
    // later steps are unaffected. A failed read and an empty one both end as "nothing".
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n <= 0) return Drawn::nothing;
    const std::string_view bytes(head, size_t(n));
    const ContentType sniffed = contentTypeForBytes(bytes);
    if (sniffed == ContentType::pdf) return Drawn::pdf;
    if (isImage(sniffed)) return Drawn::picture;
    const std::string extension = lowercasedExtension(name.native());
    // A PDF may carry a little junk before its header; readers accept it.
    if (extension == "pdf" && bytes.find("%PDF-") != std::string_view::npos) return Drawn::pdf;
    if (isImage(contentTypeForExtension(extension))) return Drawn::picture;
    for (const char* other : {"svg", "jxl", "jp2", "avif"})
        if (extension == other) return Drawn::picture;
    return Drawn::nothing;
}

}  // namespace

Result<std::vector<RgbImage>> drawPictures(int fd, const std::filesystem::path& name, const PictureRequest& request) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error("Il file non si può leggere", errno);
    if (!S_ISREG(st.st_mode)) return Error("Non è un file ordinario", EINVAL);
    if (st.st_size == 0 || FileInspector::startsEmpty(fd)) return Error("Il file è vuoto", ENODATA);
    const Drawn kind = kindOf(fd, name);
    if (kind == Drawn::nothing) return Error("Formato non riconosciuto", EINVAL);
    const uint64_t size = uint64_t(st.st_size);
    // The cap depends on the kind, so it can only be checked after sniffing. A file of exactly the
    // cap's size still passes.
    if (size > (kind == Drawn::pdf ? kMaxPdfFileBytes : kMaxPictureFileBytes))
        return Error("Il file è troppo grande per un'anteprima", EFBIG);
    // Out-of-range requests are adjusted, not refused: 0 becomes 1 and 10000 becomes 4096.
    const int side = std::clamp<int>(request.longestSide, 1, kMaxSide);
    const std::string unreadable = "Non riesco a leggere il contenuto del file";
    if (kind == Drawn::picture) {
        auto picture = ImageReader::render(fd, side, false);
        if (!picture || !picture->isValid()) return Error(unreadable, EINVAL);
        return std::vector<RgbImage>{std::move(*picture)};
    }
    PdfReader::PageRequest pages;
    pages.longestSide = side;
    // Zero or a negative width means no fixed width, which leaves longestSide in charge.
    pages.pageWidth = request.pageWidth > 0 ? std::min<int>(request.pageWidth, kMaxSide) : 0;
    pages.maxPages = std::clamp<int>(request.maxPages, 1, kMaxPages);
    pages.maxBytes = kMaxPictureAnswerBytes;
    // PdfReader takes a name, so it gets one that leads to this very descriptor and not to
    // whatever `name` points at now.
    auto drawn = PdfReader::renderPages(FileInspector::openedFilePath(fd), pages);
    if (!drawn || drawn->empty()) return Error(unreadable, EINVAL);
    return std::move(*drawn);
}

}  // namespace qx
