/*
 * Turns an Inspection or a list of pictures into one flat byte string and back. Writer appends
 * fixed-size integers and length-prefixed bytes; Reader walks the same layout with a cursor and
 * remembers a failure. The layout has no field tags, so each decode function must read in exactly
 * the order its encode function writes, and a change to one needs the same change in the other. A
 * leading magic number tells the two kinds of message apart.
 */
#include "QXReader/InspectionCoding.h"

#include <cstdint>
#include <cstring>

namespace qx {
namespace {

constexpr uint32_t kMagic = 0x51584931;          // "QXI1"
constexpr uint32_t kPicturesMagic = 0x51585031;  // "QXP1"
constexpr int64_t kMaxSide = 65536;

class Writer {
public:
    void u8(uint8_t v) { out_.push_back(char(v)); }
    // Least significant byte first, whatever the machine's own order: 258 becomes 02 01 and six
    // zero bytes. Lengths use the same eight bytes, so the text "abc" takes 11.
    void i64(int64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(char(uint64_t(v) >> (8 * i)));
    }
    void bytes(std::string_view s) {
        i64(int64_t(s.size()));
        out_.append(s);
    }
    // The raw tick count, without its unit: both sides must be built with the same Instant
    // duration.
    void date(Instant d) { i64(d.time_since_epoch().count()); }
    void optionalDate(const std::optional<Instant>& d) {
        u8(d.has_value());
        if (d) date(*d);
    }
    void optionalText(const std::optional<std::string>& s) {
        u8(s.has_value());
        if (s) bytes(*s);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// A failed read returns zero or an empty value and makes every later read fail too, so a caller
// can read a whole record straight through and test ok() once at the end.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == in_.size(); }
    uint8_t u8() {
        if (!need(1)) return 0;
        return uint8_t(in_[at_++]);
    }
    int64_t i64() {
        if (!need(8)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(in_[at_ + size_t(i)])) << (8 * i);
        at_ += 8;
        return int64_t(v);
    }
    std::string bytes() { return std::string(view()); }
    // The bytes in place, valid while the input is: pixels are copied once, where they go.
    std::string_view view() {
        const int64_t n = i64();
        // The sign is tested before the cast, which would turn -1 into a huge size.
        if (n < 0 || !need(size_t(n))) {
            ok_ = false;
            return {};
        }
        const std::string_view s = in_.substr(at_, size_t(n));
        at_ += size_t(n);
        return s;
    }
    // 0 or 1; anything else makes the input malformed, so each input has one reading.
    bool flag() {
        const uint8_t v = u8();
        if (v > 1) ok_ = false;
        return v == 1;
    }
    Instant date() { return Instant(Instant::duration(i64())); }
    std::optional<Instant> optionalDate() {
        if (!flag()) return std::nullopt;
        return date();
    }
    std::optional<std::string> optionalText() {
        if (!flag()) return std::nullopt;
        return bytes();
    }

private:
    bool need(size_t n) {
        // at_ never passes the end, so this subtraction cannot wrap; at_ + n could, for a huge n
        // taken from the input.
        if (!ok_ || in_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::string_view in_;
    size_t at_ = 0;
    bool ok_ = true;
};

void writeImage(Writer& w, const RgbImage& image) {
    w.i64(image.width);
    w.i64(image.height);
    w.bytes(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
}

// Nothing when the sizes disagree with the bytes that follow.
std::optional<RgbImage> readImage(Reader& r) {
    const int64_t width = r.i64(), height = r.i64();
    // The length is checked before the pixels are copied: a lying header allocates nothing.
    const std::string_view pixels = r.view();
    // The side limit is tested before the multiplication: 65536 x 65536 x 3 fits in 64 bits, while
    // unlimited sides could wrap round to match a short buffer. A 2 x 2 image must bring exactly
    // 12 bytes.
    if (!r.ok() || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        pixels.size() != size_t(width) * size_t(height) * 3)
        return std::nullopt;
    RgbImage image;
    image.width = int(width);
    image.height = int(height);
    image.pixels.assign(pixels.begin(), pixels.end());
    return image;
}

}  // namespace

std::string encodePictures(const std::vector<RgbImage>& pictures) {
    Writer w;
    w.i64(kPicturesMagic);
    w.i64(int64_t(pictures.size()));
    for (const RgbImage& image : pictures) writeImage(w, image);
    return w.take();
}

std::optional<std::vector<RgbImage>> decodePictures(std::string_view bytes) {
    Reader r(bytes);
    if (r.i64() != kPicturesMagic) return std::nullopt;
    // One 1 x 1 picture makes 43 bytes, 16 of header and 27 of its own, and 43 / 24 allows a count
    // of 1. The limit keeps the reserve below in proportion to the input.
    const int64_t count = r.i64();
    // Each picture takes at least its two sizes and a length: a count past that is a lie.
    if (!r.ok() || count < 0 || uint64_t(count) > bytes.size() / 24) return std::nullopt;
    std::vector<RgbImage> out;
    out.reserve(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
        auto image = readImage(r);
        if (!image) return std::nullopt;
        out.push_back(std::move(*image));
    }
    if (!r.ok() || !r.atEnd()) return std::nullopt;
    return out;
}

std::string encodeInspection(const Inspection& inspection) {
    Writer w;
    w.i64(kMagic);
    w.bytes(inspection.url.native());
    w.u8(uint8_t(inspection.guessedKind));
    w.bytes(inspection.text);
    const HiddenFacts& f = inspection.facts;
    w.optionalDate(f.captureDate);
    w.u8(f.place.has_value());
    if (f.place) {
        w.bytes(f.place->city);
        w.bytes(f.place->countryCode);
    }
    w.optionalText(f.camera);
    w.optionalDate(f.nameDate);
    w.date(f.fileDate);
    w.optionalText(f.downloadedFrom);
    w.u8(f.placeFromFolder);
    w.u8(inspection.image.has_value());
    if (inspection.image) writeImage(w, *inspection.image);
    w.u8(inspection.pixelSize.has_value());
    if (inspection.pixelSize) {
        // The doubles travel as their bit patterns, so they come back exactly, with no rounding
        // through text.
        int64_t width, height;
        static_assert(sizeof(double) == sizeof(int64_t));
        std::memcpy(&width, &inspection.pixelSize->width, 8);
        std::memcpy(&height, &inspection.pixelSize->height, 8);
        w.i64(width);
        w.i64(height);
    }
    return w.take();
}

std::optional<Inspection> decodeInspection(std::string_view bytes) {
    Reader r(bytes);
    if (r.i64() != kMagic) return std::nullopt;
    Inspection out;
    out.url = r.bytes();
    const uint8_t kind = r.u8();
    // Refuses values above other, so a kind placed after it in FileKind would not decode.
    if (kind > uint8_t(FileKind::other)) return std::nullopt;
    out.guessedKind = FileKind(kind);
    out.text = r.bytes();
    HiddenFacts& f = out.facts;
    f.captureDate = r.optionalDate();
    if (r.flag()) {
        Place place;
        place.city = r.bytes();
        place.countryCode = r.bytes();
        f.place = std::move(place);
    }
    f.camera = r.optionalText();
    f.nameDate = r.optionalDate();
    f.fileDate = r.date();
    f.downloadedFrom = r.optionalText();
    f.placeFromFolder = r.flag();
    if (r.flag()) {
        out.image = readImage(r);
        if (!out.image) return std::nullopt;
    }
    if (r.flag()) {
        const int64_t width = r.i64(), height = r.i64();
        PixelSize size;
        std::memcpy(&size.width, &width, 8);
        std::memcpy(&size.height, &height, 8);
        out.pixelSize = size;
    }
    // One check for all the reads above: a truncated input has cleared ok(), and one with extra
    // bytes has not reached its end.
    if (!r.ok() || !r.atEnd()) return std::nullopt;
    return out;
}

}  // namespace qx
