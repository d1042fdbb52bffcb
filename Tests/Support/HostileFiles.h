// Hostile files made at run time, small on disk, for the tests and benchmarks of everything that
// reads a user's file: each costs a decoder time or memory far beyond its size, or never ends.
//
//   qxtest::writeFile(dir / "annidato.pdf", qxtest::nestedStatesPdf(2'000'000));
//   qxtest::writeFile(dir / "gigante.pdf", qxtest::giantImagePdf(30000));
//   qxtest::writeFile(dir / "enorme.png", qxtest::pngHeaderOnly(100000, 100000, 8, false));
//   qxtest::makeSparseFile(dir / "vuoto.jpg", 2ull << 30, "\xFF\xD8\xFF\xE0");
//   qxtest::makeFifo(dir / "tubo.jpg");
//
// Header-only, no Qt, so the engine's tests and the benchmarks include it too.
#pragma once

#include "Support/HandWrittenPdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qxtest {

// Graphics states saved without end: poppler's memory grows with every "q".
inline std::string nestedStatesPdf(int depth) {
    std::string nested;
    nested.reserve(size_t(depth) * 2 + 64);
    for (int i = 0; i < depth; ++i) nested += "q\n";
    return onePagePdf(nested + "BT /F1 12 Tf 72 720 Td (x) Tj ET");
}

// One page showing one grey image of side × side pixels whose data is a few bytes: the page
// costs the decoder the whole bitmap.
inline std::string giantImagePdf(int side) {
    const std::string size = std::to_string(side);
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                  "/Resources << /XObject << /Im0 5 0 R >> >> >>",
                  pdfStream("", "q 595 0 0 842 0 0 cm /Im0 Do Q"),
                  pdfStream("/Type /XObject /Subtype /Image /Width " + size + " /Height " + size +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8",
                            std::string(64, '\x80'))});
}

namespace hostile_detail {

inline uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void bigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

inline void chunk(std::string& png, std::string_view type, std::string_view data) {
    bigEndian(png, uint32_t(data.size()));
    const std::string body = std::string(type) + std::string(data);
    png += body;
    bigEndian(png, crc32(body));
}

}  // namespace hostile_detail

// A valid PNG header claiming an RGB image of width × height (bit depth 8 or 16, interlaced or
// not), followed by a few bytes of image data: a lying header.
inline std::string pngHeaderOnly(uint32_t width, uint32_t height, int bitDepth, bool interlaced) {
    using namespace hostile_detail;
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    bigEndian(header, width);
    bigEndian(header, height);
    header += char(bitDepth);
    header += char(2);  // RGB
    header += char(0);
    header += char(0);
    header += char(interlaced ? 1 : 0);
    chunk(png, "IHDR", header);
    // A zlib stream of stored blocks: one empty row filter after another, cut short.
    chunk(png, "IDAT", std::string("\x78\x01\x01\x04\x00\xFB\xFF\x00\x00\x00\x00", 11));
    chunk(png, "IEND", "");
    return png;
}

// A file of `bytes` bytes, all holes but `head` at its start.
inline bool makeSparseFile(const std::filesystem::path& path, uint64_t bytes, std::string_view head) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, off_t(bytes)) == 0 && ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size());
    ::close(fd);
    return ok;
}

// A named pipe nobody writes to: opening it for reading, blocking, never returns.
inline bool makeFifo(const std::filesystem::path& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

}  // namespace qxtest
