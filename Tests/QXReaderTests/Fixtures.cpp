/*
 * Builds the pictures and documents the tests feed to the reader, either as files on disk or as
 * strings of bytes. Pictures pass between functions as 8-bit, three-channel qx::RgbImage values,
 * and the libvips steps take them in from memory and copy them back out. PDFs are lists of object
 * bodies joined by pdfOf, where the position in the list fixes the object number that the
 * references use. DOCX and ODT are small XML parts zipped in memory. Functions that return a
 * picture throw when libvips fails, while those that save or convert a file return false.
 */
#include "Fixtures.h"

#include "Support/HandWrittenPdf.h"

#include <vips/vips.h>
#include <zip.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qxtest {

namespace {

// Owns one reference to a libvips image, so a throw or early return halfway through a chain still
// releases the images already made. An image that was never produced stays null and is skipped.
// Copying one would release the same reference twice.
struct Unref {
    VipsImage* image = nullptr;
    ~Unref() {
        if (image) g_object_unref(image);
    }
};

// Runs the pipeline behind `in` and copies its pixels out. The caller keeps its reference to `in`,
// which has to be 8-bit with three bands to fit the RgbImage layout.
qx::RgbImage fromVips(VipsImage* in) {
    size_t size = 0;
    void* memory = vips_image_write_to_memory(in, &size);
    if (!memory) throw std::runtime_error(vips_error_buffer());
    qx::RgbImage image{vips_image_get_width(in), vips_image_get_height(in), {}};
    image.pixels.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    // libvips hands over a buffer from GLib's allocator, so it goes back through g_free once the
    // pixels are copied.
    g_free(memory);
    return image;
}

// The static makes libvips start once per process, on the first call from whichever fixture runs
// first. A failed start is remembered too, so later calls throw without trying again.
void startVips() {
    static bool started = [] { return VIPS_INIT("qxreader-tests") == 0; }();
    if (!started) throw std::runtime_error("vips did not start");
}

}  // namespace

qx::RgbImage textImage(const std::string& text, int dpi, int margin) {
    startVips();
    Unref mask, inverted, padded, colour;
    // vips_text gives a one-band mask with ink at 255 on 0, hence the inversion that follows. It
    // reads the text as Pango markup, so a literal & or < must be escaped by the caller.
    if (vips_text(&mask.image, text.c_str(), "dpi", dpi, "font", "sans", nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    if (vips_invert(mask.image, &inverted.image, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    int failed =
        vips_embed(inverted.image, &padded.image, margin, margin, mask.image->Xsize + 2 * margin,
                   mask.image->Ysize + 2 * margin, "extend", VIPS_EXTEND_BACKGROUND, "background", white, nullptr);
    // Released before the result is checked, so that the throw below does not leak it.
    vips_area_unref(VIPS_AREA(white));
    if (failed) throw std::runtime_error(vips_error_buffer());
    VipsImage* bands[3] = {padded.image, padded.image, padded.image};
    // The same grey band three times gives the three equal channels that RgbImage expects.
    if (vips_bandjoin(bands, &colour.image, 3, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
    return fromVips(colour.image);
}

qx::RgbImage markedImage(int width, int height) {
    qx::RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 3];
            // The mark covers a quarter of each side, thus a quarter of the top-left quadrant.
            // That quadrant's mean red is 250 / 4 + 30 * 3 / 4 = 85, against 30 in the other
            // three.
            const bool mark = x < width / 4 && y < height / 4;
            p[0] = mark ? 250 : 30;
            p[1] = mark ? 250 : 90;
            p[2] = mark ? 250 : 160;
        }
    }
    return image;
}

double quarterBrightness(const qx::RgbImage& image, int quarter) {
    // The low bit of `quarter` picks the right half and the high bit the bottom half: on a 120x60
    // image, quarter 3 starts at (60, 30). With an odd side, the last column or row belongs to no
    // quarter.
    const int x0 = (quarter % 2) * image.width / 2, y0 = (quarter / 2) * image.height / 2;
    double sum = 0;
    int count = 0;
    for (int y = y0; y < y0 + image.height / 2; ++y) {
        for (int x = x0; x < x0 + image.width / 2; ++x) {
            sum += image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            ++count;
        }
    }
    return sum / count;
}

bool saveImage(const qx::RgbImage& image, const std::filesystem::path& path) {
    startVips();
    Unref in;
    // libvips reads straight from the caller's pixels without copying them, so `image` has to
    // outlive `in`, as it does within this call.
    in.image = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width, image.height, 3,
                                          VIPS_FORMAT_UCHAR);
    if (!in.image) return false;
    if (vips_image_write_to_file(in.image, path.c_str(), nullptr) != 0) {
        // libvips appends errors to one shared buffer. Clearing it keeps this failure out of the
        // message of a later throw.
        vips_error_clear();
        return false;
    }
    return true;
}

bool saveFlatImage(int width, int height, const std::filesystem::path& path) {
    startVips();
    Unref black, grey;
    // libvips computes pixels piece by piece as the file is written: black times 1 plus 120 gives
    // the flat grey. The Q option goes to the saver chosen by the extension, which has to accept
    // it.
    if (vips_black(&black.image, width, height, "bands", 3, nullptr) != 0 ||
        vips_linear1(black.image, &grey.image, 1, 120, "uchar", TRUE, nullptr) != 0 ||
        vips_image_write_to_file(grey.image, path.c_str(), "Q", 40, nullptr) != 0) {
        vips_error_clear();
        return false;
    }
    return true;
}

bool convertImage(const std::filesystem::path& from, const std::filesystem::path& to) {
    startVips();
    Unref in;
    in.image = vips_image_new_from_file(from.c_str(), nullptr);
    if (!in.image || vips_image_write_to_file(in.image, to.c_str(), nullptr) != 0) {
        vips_error_clear();
        return false;
    }
    return true;
}

void setExif(const std::filesystem::path& path, const std::map<std::string, std::string>& tags) {
    auto image = Exiv2::ImageFactory::open(path.string());
    // writeMetadata stores the whole set held in memory, so the existing tags are read first to
    // survive the write.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    // Indexing adds a tag that is not there yet and replaces the value of one that is.
    for (const auto& [key, value] : tags) exif[key] = value;
    image->writeMetadata();
}

std::string pdfWithPages(const std::vector<std::string>& pageTexts) {
    // 1 catalog, 2 pages, 3 font, then a page and its content per text.
    std::vector<std::string> objects(3);
    std::string kids;
    for (size_t i = 0; i < pageTexts.size(); ++i) {
        // Page i takes two numbers: the first page is object 4 with content 5, the second 6 with
        // 7. The two push_back calls below must keep that order.
        const size_t page = 4 + 2 * i, content = page + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
            std::to_string(content) + " 0 R >>");
        std::string body = "BT /F1 14 Tf 72 770 Td 16 TL\n";
        std::istringstream lines(pageTexts[i]);
        for (std::string line; std::getline(lines, line);) {
            std::string escaped;
            for (char c : line) {
                // Parentheses delimit a PDF string and the backslash escapes, so each gets a
                // backslash: a(b) becomes a\(b\).
                if (c == '(' || c == ')' || c == '\\') escaped += '\\';
                escaped += c;
            }
            body += "(" + escaped + ") Tj T*\n";
        }
        body += "ET";
        objects.push_back(pdfStream("", body));
    }
    // The first three slots were reserved up front and are filled last, because the page list
    // needs the finished `kids`.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageTexts.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return pdfOf(objects);
}

namespace {

// A one-page A4 PDF that draws the picture (in grey, from its green channel) with `draw`.
std::string pdfDrawingImage(const qx::RgbImage& image, const std::string& draw) {
    std::string grey;
    grey.reserve(static_cast<size_t>(image.width) * image.height);
    // One byte per pixel matches the 8-bit DeviceGray declared below, so the stream holds width *
    // height bytes.
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) grey += static_cast<char>(image.pixels[i + 1]);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 "
        "R >>",
        pdfStream("/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                      std::to_string(image.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                  grey),
        pdfStream("", draw),
    };
    return pdfOf(objects);
}

}  // namespace

std::string pdfWithImage(const qx::RgbImage& image) {
    // The page is drawn at 72 dpi from a 150 dpi picture: scale by 0.48.
    const double w = image.width * 0.48, h = image.height * 0.48;
    char draw[128];
    // PDF measures from the bottom-left corner, so the height is subtracted to leave 20 points
    // above the picture. A 500x100 picture is drawn 240 by 48 with its lower edge at 842 - 20 - 48
    // = 774.
    std::snprintf(draw, sizeof draw, "q %.2f 0 0 %.2f 20 %.2f cm /Im1 Do Q", w, h, 842 - 20 - h);
    return pdfDrawingImage(image, draw);
}

std::string pdfWithScan(const qx::RgbImage& page) {
    // The picture is stretched to fill the page, whatever its own proportions.
    return pdfDrawingImage(page, "q 595 0 0 842 0 0 cm /Im1 Do Q");
}

qx::RgbImage onWhitePage(const qx::RgbImage& picture, int pageWidth, int pageHeight, int x, int y, int quarterTurns) {
    startVips();
    Unref in, turned;
    in.image = vips_image_new_from_memory(picture.pixels.data(), picture.pixels.size(), picture.width, picture.height,
                                          3, VIPS_FORMAT_UCHAR);
    const VipsAngle angles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180, VIPS_ANGLE_D270};
    // The double modulo brings negative turns into range: -1 becomes 3, which is 270 degrees
    // clockwise.
    if (!in.image || vips_rot(in.image, &turned.image, angles[((quarterTurns % 4) + 4) % 4], nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    const qx::RgbImage upright = fromVips(turned.image);
    qx::RgbImage page{pageWidth, pageHeight,
                      std::vector<uint8_t>(static_cast<size_t>(pageWidth) * pageHeight * 3, 255)};
    for (int row = 0; row < upright.height && y + row < pageHeight; ++row) {
        // Cuts off what passes the right edge, as the loop condition does at the bottom: 100
        // pixels at x = 550 on a 595 wide page leave 45. Nothing is cut at the left or top, so x
        // and y must be zero or more.
        const int columns = std::min(upright.width, pageWidth - x);
        if (columns <= 0) break;
        std::copy_n(&upright.pixels[static_cast<size_t>(row) * upright.rowBytes()], static_cast<size_t>(columns) * 3,
                    &page.pixels[(static_cast<size_t>(y + row) * pageWidth + x) * 3]);
    }
    return page;
}

std::string encryptedPdf() {
    std::string pdf = pdfWithPages({"Segreto"});
    // A standard security handler whose user key matches no password: poppler cannot open it.
    std::string u(32, '\x5A'), o(32, '\x33');
    auto hex = [](const std::string& s) {
        static const char* digits = "0123456789ABCDEF";
        std::string out = "<";
        // Going through unsigned char keeps bytes from 0x80 up positive, so the shift yields a
        // valid index into `digits`.
        for (unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + ">";
    };
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
        "<< /Filter /Standard /V 1 /R 2 /O " + hex(o) + " /U " + hex(u) + " /P -4 >>",
    };
    // The trailer points at object 4, the encryption dictionary. It also carries an ID because the
    // standard handler uses one when deriving its key.
    return pdfOf(objects, "/Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]");
}

std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip");
    // zip_close drops the archive's reference to the target. This extra one keeps the written
    // bytes readable afterwards, until zip_source_free.
    zip_source_keep(target);
    for (const auto& [name, data] : entries) {
        // The 0 leaves ownership with the caller and libzip makes no copy. The data is read only
        // in zip_close, so `entries` must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        // With the overwrite flag, a repeated name replaces the earlier entry.
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");
    std::string out;
    zip_source_open(target);
    // Seeking to the end and asking for the position gives the archive's size, then the read
    // starts again from 0.
    zip_source_seek(target, 0, SEEK_END);
    out.resize(static_cast<size_t>(zip_source_tell(target)));
    zip_source_seek(target, 0, SEEK_SET);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

// `bodyXml` is inserted as it is, so it must be well-formed and use the w: prefix bound here.
std::string docx(const std::string& bodyXml) {
    return zipArchive({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
             bodyXml + "</w:body></w:document>"},
    });
}

std::string odt(const std::string& bodyXml) {
    // The mimetype entry comes first, where ODF packages carry it.
    return zipArchive({
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
             bodyXml + "</office:text></office:body></office:document-content>"},
    });
}

}  // namespace qxtest
