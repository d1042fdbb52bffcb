/*
 * Extracts metadata and a size-bounded sRGB raster from image files with libvips and exiv2. Both
 * read and render call start, open the image for its header, and let decodable judge the declared
 * dimensions before thumbnail opens the file again and passes the result through toRgb. In read a
 * failure leaves a field absent, while render returns nothing at all. Absorbed libvips failures
 * are cleared from its error buffer, which would otherwise keep growing. shrunk stands apart and
 * works purely on pixels in memory.
 */
#include "QXReader/ImageReader.h"

#include "QXReader/FileInspector.h"

#include <sys/stat.h>

#include <vips/vips.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace qx::ImageReader {
namespace {

// Owns one GObject reference and drops it on destruction, so early returns need no cleanup. It can
// be moved but not copied, because a copy would release the same reference twice.
template <typename T>
struct GPtr {
    T* p = nullptr;
    GPtr() = default;
    explicit GPtr(T* pointer) : p(pointer) {}
    GPtr(GPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    ~GPtr() {
        if (p) g_object_unref(p);
    }
    // Output slot for libvips calls, which store a new reference here. Use it only on an empty
    // holder: an earlier pointer would be overwritten without being released.
    T** out() { return &p; }
    explicit operator bool() const { return p != nullptr; }
};
using Image = GPtr<VipsImage>;
using Source = GPtr<VipsSource>;

// A source per open: the file name is never parsed for "[options]" as vips_image_new_from_file
// would, so any name is safe.
Source openSource(const std::filesystem::path& file) {
    Source source(vips_source_new_from_file(file.c_str()));
    if (!source) vips_error_clear();
    return source;
}

// Strips NULs and white space from the end but only white space from the start, since EXIF text
// fields are often padded: "X100 \0\0" becomes "X100".
std::string trimmedText(std::string text) {
    while (!text.empty() && (text.back() == '\0' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

// A tag that is present but blank counts as absent, which is what keeps the optional texts in
// ImageFacts from ever being empty.
std::optional<std::string> textValue(const Exiv2::ExifData& exif, const char* key) {
    auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end()) return std::nullopt;
    std::string text = trimmedText(found->toString());
    if (text.empty()) return std::nullopt;
    return text;
}

// Degrees, minutes and seconds as three rationals; anything else (a zero denominator, fewer
// values, a value off the globe) is no coordinate.
std::optional<double> coordinate(const Exiv2::ExifData& exif, const char* key, double limit) {
    auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->count() < 1) return std::nullopt;
    double value = 0;
    // Divisors that turn degrees, minutes and seconds into degrees: 45/1, 30/1, 36/1 gives 45 +
    // 0.5 + 0.01 = 45.51.
    const double scale[] = {1, 60, 3600};
    for (long i = 0; i < std::min<long>(3, found->count()); ++i) {
        Exiv2::Rational r = found->toRational(i);
        if (r.second == 0) {
            if (r.first == 0 && i > 0) continue;  // "0/0" minutes or seconds: absent
            return std::nullopt;
        }
        value += static_cast<double>(r.first) / static_cast<double>(r.second) / scale[i];
    }
    // The limit is 90 for latitude and 180 for longitude. The hemisphere is not known here;
    // fillFromExif applies the sign afterwards.
    if (!std::isfinite(value) || std::abs(value) > limit) return std::nullopt;
    return value;
}

void fillFromExif(const Exiv2::ExifData& exif, ImageFacts& facts) {
    if (exif.empty()) return;
    facts.camera = textValue(exif, "Exif.Image.Model");
    facts.captureText = textValue(exif, "Exif.Photo.DateTimeOriginal");
    // The general date tag is only a fallback, because editing software may change it after the
    // picture was taken.
    if (!facts.captureText) facts.captureText = textValue(exif, "Exif.Image.DateTime");
    auto lat = coordinate(exif, "Exif.GPSInfo.GPSLatitude", 90);
    auto lon = coordinate(exif, "Exif.GPSInfo.GPSLongitude", 180);
    // Half a position is useless, so both coordinates must be valid. A missing hemisphere tag
    // compares unequal to "S" or "W" and leaves the value positive.
    if (lat && lon) {
        if (textValue(exif, "Exif.GPSInfo.GPSLatitudeRef") == "S") *lat = -*lat;
        if (textValue(exif, "Exif.GPSInfo.GPSLongitudeRef") == "W") *lon = -*lon;
        facts.position = GpsPosition{*lat, *lon};
    }
}

bool readExifFromFile(const std::filesystem::path& file, ImageFacts& facts) {
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        if (!image.get()) return false;
        image->readMetadata();
        // An empty EXIF set is reported as failure so that read goes on to try the block libvips
        // found. True means only that EXIF data existed, not that any field was filled.
        if (image->exifData().empty()) return false;
        fillFromExif(image->exifData(), facts);
        return true;
    } catch (...) {
        return false;
    }
}

// The EXIF block libvips extracted ("Exif\0\0" and a TIFF header, or the TIFF header alone).
void readExifFromBlob(VipsImage* header, ImageFacts& facts) {
    // Asking for the type first avoids raising a libvips error for images that simply carry no
    // EXIF block.
    if (!vips_image_get_typeof(header, VIPS_META_EXIF_NAME)) return;
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(header, VIPS_META_EXIF_NAME, &data, &length) != 0 || !data) {
        vips_error_clear();
        return;
    }
    // The bytes belong to the image, so `header` must outlive the parsing below.
    const auto* bytes = static_cast<const Exiv2::byte*>(data);
    // Looks for the TIFF byte-order mark in the first 16 offsets: "II" is little-endian, "MM"
    // big-endian. After the six-byte "Exif\0\0" prefix it is found at offset 6. The length test
    // keeps the four-byte comparison inside the block, and the decoder gets only what remains from
    // the mark onward.
    for (size_t offset = 0; offset + 4 <= length && offset < 16; ++offset) {
        if (std::memcmp(bytes + offset, "II*\0", 4) == 0 || std::memcmp(bytes + offset, "MM\0*", 4) == 0) {
            try {
                Exiv2::ExifData exif;
                Exiv2::ExifParser::decode(exif, bytes + offset, static_cast<uint32_t>(length - offset));
                fillFromExif(exif, facts);
            } catch (...) {}
            return;
        }
    }
}

// Flattens alpha onto white and converts to 8-bit sRGB with three bands.
std::optional<RgbImage> toRgb(VipsImage* in) {
    // These holders keep each intermediate image alive until the function returns; `current` only
    // borrows whichever is latest. libvips evaluates lazily, so the steps mostly build a pipeline
    // that runs when the pixels are written out.
    Image colour, flat, cast, bands;
    VipsImage* current = in;
    if (vips_colourspace(current, colour.out(), VIPS_INTERPRETATION_sRGB, nullptr) == 0)
        current = colour.p;
    else
        vips_error_clear();
    // Blending must come before the extra bands are cut, otherwise transparent areas would show
    // whatever colour is stored beneath them.
    if (vips_image_hasalpha(current)) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        int failed = vips_flatten(current, flat.out(), "background", white, nullptr);
        // The operation holds its own reference to the array, so ours is released whether or not
        // flattening succeeded.
        vips_area_unref(VIPS_AREA(white));
        if (failed) return std::nullopt;
        current = flat.p;
    }
    if (vips_cast_uchar(current, cast.out(), nullptr) != 0) return std::nullopt;
    current = cast.p;
    // A grey image repeats its single band three times, one with more than three keeps the first
    // three, and two bands have no RGB reading and are rejected.
    if (current->Bands == 1) {
        VipsImage* copies[3] = {current, current, current};
        if (vips_bandjoin(copies, bands.out(), 3, nullptr) != 0) return std::nullopt;
        current = bands.p;
    } else if (current->Bands > 3) {
        if (vips_extract_band(current, bands.out(), 0, "n", 3, nullptr) != 0) return std::nullopt;
        current = bands.p;
    } else if (current->Bands != 3) {
        return std::nullopt;
    }
    size_t size = 0;
    // The whole pipeline runs here, so damaged pixel data shows up as a null result. The buffer is
    // ours and must be freed with g_free on both paths below.
    void* memory = vips_image_write_to_memory(current, &size);
    if (!memory) return std::nullopt;
    RgbImage image;
    image.width = vips_image_get_width(current);
    image.height = vips_image_get_height(current);
    // The copy relies on tightly packed RGB: 200 by 100 pixels must be exactly 60000 bytes.
    if (size != static_cast<size_t>(image.width) * image.height * 3) {
        g_free(memory);
        return std::nullopt;
    }
    image.pixels.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    g_free(memory);
    return image;
}

// The loader is chosen from the content, so a JPEG with a misleading extension is still
// recognised.
bool isJpeg(VipsSource* source) {
    const char* loader = vips_foreign_find_load_source(source);
    if (!loader) {
        vips_error_clear();
        return false;
    }
    // Loader names look like "VipsForeignLoadJpegSource".
    return std::strstr(loader, "Jpeg") != nullptr || std::strstr(loader, "jpeg") != nullptr;
}

// Fits the image inside a width by height box and keeps its proportions: 4000 by 3000 in a 768 box
// becomes 768 by 576. It opens a source of its own, since the caller's header image is still
// attached to another. `size` decides whether small images may grow.
std::optional<RgbImage> thumbnail(const std::filesystem::path& file, int width, int height, VipsSize size) {
    Source source = openSource(file);
    if (!source) return std::nullopt;
    Image thumb;
    if (vips_thumbnail_source(source.p, thumb.out(), width, "height", height, "size", size, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    auto rgb = toRgb(thumb.p);
    if (!rgb) vips_error_clear();
    return rgb;
}

// Whether the decoder may be asked for this image's pixels at all. JPEG shrinks while
// decoding; other formats may need the whole image in memory (an interlaced PNG does), so
// their bound is on the decoded bytes too: a 16-bit image takes twice the room of an 8-bit one.
bool decodable(const std::filesystem::path& file, VipsImage* header) {
    // Computed in double because the product can exceed an int: 60000 by 60000 is 3.6 billion.
    const double pixels = double(vips_image_get_width(header)) * vips_image_get_height(header);
    const double bytes =
        pixels * vips_image_get_bands(header) * double(vips_format_sizeof(vips_image_get_format(header)));
    // Both bounds must hold. A 16-bit RGB image of 12000 by 8000 has 96 million pixels, which
    // passes, but needs 576 million bytes, which does not.
    if (pixels <= kMaxDecodedPixels && bytes <= kMaxDecodedBytes) return true;
    Source source = openSource(file);
    // JPEG is exempt from the byte bound and gets sixteen times the pixel bound, 1.6 billion.
    return source && isJpeg(source.p) && pixels <= 16 * kMaxDecodedPixels;
}

}  // namespace

// Safe to call from several threads: the first caller does the work and the others wait until it
// is done.
void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmere") != 0) vips_error_clear();
        // Damaged files are expected here; their decoder warnings are not the user's business.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // Files are read once each: caching decoded operations would only hold memory and
        // open files.
        vips_cache_set_max(0);
        // These exiv2 settings are process-wide and initialising the XMP parser is not
        // thread-safe, so they belong inside the once block. BMFF support is what lets exiv2 open
        // HEIC-style containers.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

// Collects facts in order of cost: header, metadata, then pixels. An image refused by decodable
// still reports its size and EXIF data.
ImageFacts read(const std::filesystem::path& file, int maxSide) {
    start();
    ImageFacts facts;
    Source source = openSource(file);
    if (!source) return facts;
    // Opening reads the header; pixels are decoded only on demand, so the size can be judged
    // first. Only the dimensions, format and metadata of this image are used.
    Image header(vips_image_new_from_source(source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) {
        vips_error_clear();
        // No decoder: metadata may still be readable (a camera raw file, for instance).
        readExifFromFile(file, facts);
        return facts;
    }
    const int width = vips_image_get_width(header.p), height = vips_image_get_height(header.p);
    // This is the size as stored, before any EXIF rotation, so its sides may be swapped compared
    // with the thumbnail.
    if (width > 0 && height > 0) facts.pixelSize = PixelSize{double(width), double(height)};
    if (!readExifFromFile(file, facts)) readExifFromBlob(header.p, facts);
    // With maxSide at zero or below the caller gets metadata only.
    if (maxSide > 0 && width > 0 && height > 0 && decodable(file, header.p)) {
        facts.thumbnail = thumbnail(file, maxSide, maxSide, VIPS_SIZE_DOWN);
    }
    return facts;
}

std::optional<RgbImage> render(int fd, int longestSide, bool enlarge) {
    start();
    struct stat st {};
    // Checked on the descriptor before any open, because opening a pipe or device by name could
    // block or have side effects.
    if (longestSide <= 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Through /proc each source gets its own offset on exactly the file opened.
    const std::filesystem::path file = FileInspector::openedFilePath(fd);
    Source source = openSource(file);
    if (!source) return std::nullopt;
    Image header(vips_image_new_from_source(source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) {
        vips_error_clear();
        return std::nullopt;
    }
    const double pixels = double(vips_image_get_width(header.p)) * vips_image_get_height(header.p);
    if (pixels <= 0 || !decodable(file, header.p)) return std::nullopt;
    // The same side is used for width and height, so it limits whichever is longer.
    return thumbnail(file, longestSide, longestSide, enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN);
}

// Box filter: each output pixel averages its own rectangle of source pixels. An invalid image or a
// limit of zero or less also comes back as an unchanged copy.
RgbImage shrunk(const RgbImage& image, int longestSide) {
    const int longest = std::max(image.width, image.height);
    if (!image.isValid() || longestSide <= 0 || longest <= longestSide) return image;
    const double scale = double(longestSide) / longest;
    RgbImage out;
    // Rounding could erase the short side of a very narrow image: 5000 by 2 shrunk to 100 gives a
    // height of 0.04, which is raised to 1.
    out.width = std::max(1, int(std::lround(image.width * scale)));
    out.height = std::max(1, int(std::lround(image.height * scale)));
    out.pixels.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y) {
        // Widening to 64 bits before multiplying prevents overflow with large images.
        const int y0 = int(int64_t(y) * image.height / out.height);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * image.height / out.height));
        for (int x = 0; x < out.width; ++x) {
            // A block ends where the next one starts, so no column is skipped or counted twice: 10
            // columns into 4 give 0-2, 2-5, 5-7 and 7-10, ends excluded. The minimum of one column
            // keeps the divisor below from being zero.
            const int x0 = int(int64_t(x) * image.width / out.width);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * image.width / out.width));
            uint32_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = image.pixels.data() + (size_t(sy) * size_t(image.width) + size_t(x0)) * 3;
                for (int sx = x0; sx < x1; ++sx, row += 3) {
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                }
            }
            const uint32_t count = uint32_t((y1 - y0) * (x1 - x0));
            uint8_t* dst = out.pixels.data() + (size_t(y) * size_t(out.width) + size_t(x)) * 3;
            // Adding half the count rounds to nearest instead of down: a sum of 10 over 4 pixels
            // gives (10 + 2) / 4 = 3.
            for (int c = 0; c < 3; ++c) dst[c] = uint8_t((sum[c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace qx::ImageReader
