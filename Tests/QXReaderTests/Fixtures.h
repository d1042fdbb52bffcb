// Small files made at test time with the libraries the reader itself uses: images written by
// libvips (text drawn with pango), EXIF added with exiv2, DOCX and ODT zipped with libzip,
// PDFs written by hand. The tests keep them in a qxtest::TempFolder that stands in for HOME
// and the XDG folders.
#pragma once

#include "QXCore/RgbImage.h"
#include "Support/TempFolder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qxtest {

// Black text on white, `margin` pixels of white around it.
qx::RgbImage textImage(const std::string& text, int dpi = 150, int margin = 24);
// A flat colour picture with a bright square in its top-left corner (to check orientation).
qx::RgbImage markedImage(int width, int height);
// The mean red level of one quarter of an image (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right): where markedImage's mark ended up.
double quarterBrightness(const qx::RgbImage& image, int quarter);
// Saves with libvips; the format follows the extension (".png", ".jpg", ".heic", ...).
bool saveImage(const qx::RgbImage& image, const std::filesystem::path& path);
// A flat grey picture of any size, written without holding its pixels in memory.
bool saveFlatImage(int width, int height, const std::filesystem::path& path);
// Re-encodes an image file by extension, keeping its metadata (EXIF travels with libvips).
bool convertImage(const std::filesystem::path& from, const std::filesystem::path& to);
// Sets EXIF tags with exiv2, values in exiv2's text form ("43/1 19/1 5/1" for GPS).
void setExif(const std::filesystem::path& path, const std::map<std::string, std::string>& tags);

// A PDF whose pages show the given lines of text in Helvetica (ASCII only).
std::string pdfWithPages(const std::vector<std::string>& pageTexts);
// A one-page PDF showing a grey picture and no text: a scan.
std::string pdfWithImage(const qx::RgbImage& image);
// A one-page A4 PDF whose whole page is the picture, as a flatbed scanner writes it.
std::string pdfWithScan(const qx::RgbImage& page);
// `picture` on a white page of the given size, its top-left corner at (x, y), turned clockwise
// by `quarterTurns` quarter turns first.
qx::RgbImage onWhitePage(const qx::RgbImage& picture, int pageWidth, int pageHeight, int x, int y,
                         int quarterTurns = 0);
// A PDF that asks for a password nobody knows.
std::string encryptedPdf();

// A zip archive with the given entries, deflated.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries);
std::string docx(const std::string& bodyXml);
std::string odt(const std::string& bodyXml);

}  // namespace qxtest
