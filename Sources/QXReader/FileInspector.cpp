#include "QXReader/FileInspector.h"

#include "QXCore/Calendar.h"
#include "QXCore/FileBytes.h"
#include "QXCore/IcuText.h"
#include "QXCore/Text.h"
#include "QXReader/CityLocator.h"
#include "QXReader/DocumentText.h"
#include "QXReader/ImageReader.h"
#include "QXReader/NameDateParser.h"
#include "QXReader/PdfReader.h"
#include "QXReader/TextDecoding.h"
#include "QXReader/TextRecognizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <unicode/regex.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace qx {
namespace {

constexpr size_t kTextHeadBytes = 65536;
constexpr uint64_t kMaxRichTextBytes = 20'000'000;
constexpr double kGpsTownKilometres = 40;
constexpr size_t kScanTextLimit = 39;  // at most this many characters: a scan or a picture
// Tesseract needs letters some 20 pixels high: the thumbnail is far too small, so images are
// recognised near their own resolution (small ones enlarged) and PDF pages at about 170 dpi.
constexpr int kRecognitionMaxSide = 2600;
constexpr int kRecognitionEnlargeBelow = 1200;
constexpr int kPdfRecognitionSide = 2000;
// Past these sizes no format library sees the file: no real PDF or picture is that large,
// and a hostile one would cost time in proportion.
constexpr uint64_t kMaxPdfBytes = 1ull << 30;
constexpr uint64_t kMaxImageBytes = 512ull << 20;
// A file whose first bytes are all zero (or a hole) is a pre-allocated download or a wiped
// file: no format we read starts so.
constexpr size_t kZeroProbeBytes = 4096;

Instant dateOf(const struct timespec& ts) {
    return Instant{} + std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                     std::chrono::nanoseconds(ts.tv_nsec));
}

// Regex replacement with a step limit: a pathological page falls back to leaving the text as
// it is rather than spinning.
icu::UnicodeString replaceAll(const icu::UnicodeString& in, const char* pattern, const icu::UnicodeString& with) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), in, 0, status);
    if (U_FAILURE(status)) return in;
    matcher.setTimeLimit(20000, status);  // ~ a few hundred milliseconds of matching
    icu::UnicodeString out = matcher.replaceAll(with, status);
    return U_FAILURE(status) ? in : out;
}

// Attributes of the open file when there is one, so they belong to the bytes being read.
std::optional<std::string> xattrText(const std::filesystem::path& path, int fd, const char* name) {
    auto get = [&](void* value, size_t size) {
        return fd >= 0 ? ::fgetxattr(fd, name, value, size) : ::getxattr(path.c_str(), name, value, size);
    };
    ssize_t size = get(nullptr, 0);
    if (size < 1 || size > 65536) return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    if (get(value.data(), value.size()) != size) return std::nullopt;
    while (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
}

// The host part of an absolute URL ("scheme://[user@]host[:port]/..."), or nothing when the
// text is not such a URL.
std::optional<std::string> hostOf(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

}  // namespace

// ---- static helpers ------------------------------------------------------------------------

bool FileInspector::isOnlineOnly(const std::filesystem::path&) {
    return false;
}

std::optional<std::string> FileInspector::hostOfFirstWebAddress(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        if (entry.rfind("http", 0) != 0) continue;
        auto host = hostOf(entry);
        if (!host) return std::nullopt;
        if (host->rfind("www.", 0) == 0) host->erase(0, 4);
        return host;
    }
    return std::nullopt;
}

std::optional<std::string> FileInspector::downloadedFrom(const std::filesystem::path& path) {
    return downloadedFrom(path, -1);
}

std::optional<std::string> FileInspector::downloadedFrom(const std::filesystem::path& path, int fd) {
    std::vector<std::string> entries;
    for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"}) {
        if (auto value = xattrText(path, fd, name)) entries.push_back(std::move(*value));
    }
    return hostOfFirstWebAddress(entries);
}

std::string FileInspector::openedFilePath(int fd) {
    // Through /proc the name leads to the very file the descriptor holds, never to whatever the
    // original path names now; with the process id it works in helper processes too.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

bool FileInspector::startsEmpty(int fd) {
    // No data anywhere: a sparse file of holes only.
    if (::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO) return true;
    char probe[kZeroProbeBytes];
    const ssize_t n = ::pread(fd, probe, sizeof probe, 0);
    if (n <= 0) return false;
    return std::all_of(probe, probe + n, [](char c) { return c == 0; });
}

// Exactly "yyyy:MM:dd HH:mm:ss" in ASCII digits, every field within its range: cameras write
// "0000:00:00 00:00:00" or blanks for an unknown date, and those must give nothing.
std::optional<Instant> FileInspector::exifDate(std::string_view text, std::string_view timeZoneId) {
    constexpr std::string_view shape = "dddd:dd:dd dd:dd:dd";
    if (text.size() != shape.size()) return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    auto field = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const auto lastDay = (std::chrono::year(year) / std::chrono::month(unsigned(month)) / std::chrono::last).day();
    if (day < 1 || unsigned(day) > unsigned(lastDay)) return std::nullopt;
    return Calendar::named(timeZoneId).instant(year, month, day, hour, minute, second);
}

FileKind FileInspector::guessImageKind(std::string_view name, bool hasCamera, ContentType type) {
    const std::string lower = text::lowercased(name);
    for (const char* word :
         {"screenshot", "schermata", "screen shot", "bildschirmfoto", "capture d", "captura de pantalla"}) {
        if (lower.find(word) != std::string::npos) return FileKind::screenshot;
    }
    if (hasCamera) return FileKind::photo;
    if (type == ContentType::png) return FileKind::screenshot;
    return FileKind::photo;
}

std::optional<std::string> FileInspector::head(const std::filesystem::path& path, size_t bytes) {
    auto data = readFileHead(path, bytes);
    if (!data || data->empty()) return std::nullopt;
    return TextDecoding::utf8Lossy(*data);
}

std::string FileInspector::stripTags(std::string_view html) {
    icu::UnicodeString text = toUnicode(html);
    text = replaceAll(text, "(?is)<(script|style)[^>]*>.*?</\\1>", " ");
    text = replaceAll(text, "<[^>]+>", " ");
    const std::pair<const char16_t*, const char16_t*> entities[] = {
        {u"&nbsp;", u" "}, {u"&amp;", u"&"}, {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&quot;", u"\""}, {u"&#39;", u"'"},
    };
    for (auto [entity, plain] : entities) text.findAndReplace(icu::UnicodeString(entity), icu::UnicodeString(plain));
    text = replaceAll(text, "\\s+", " ");
    return toUtf8(text);
}

std::string FileInspector::clip(std::string_view text) const {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\0') clean += c;
    const size_t limit = maxTextLength > 0 ? static_cast<size_t>(maxTextLength) : 0;
    if (clean.size() <= limit) return clean;  // bytes bound characters from above
    return text::graphemePrefix(clean, limit);
}

// ---- reading ---------------------------------------------------------------------------------

std::optional<std::string> FileInspector::readText(const std::string& source, const std::filesystem::path& path,
                                                   ContentType type, uint64_t size) const {
    const std::string extension = lowercasedExtension(path.native());
    if (type == ContentType::html || extension == "html" || extension == "htm" || extension == "webarchive") {
        auto bytes = readFileHead(source, kTextHeadBytes);
        if (!bytes) return std::nullopt;
        auto html = TextDecoding::decodeText(*bytes);
        if (!html) return std::nullopt;
        return stripTags(*html);
    }
    if (type == ContentType::plainText || type == ContentType::sourceCode || extension == "md" || extension == "csv" ||
        extension == "json" || extension == "log") {
        auto bytes = readFileHead(source, kTextHeadBytes);
        if (!bytes) return std::nullopt;
        return TextDecoding::decodeText(*bytes);
    }
    DocumentFormat format;
    if (type == ContentType::rtf)
        format = DocumentFormat::rtf;
    else if (extension == "docx")
        format = DocumentFormat::docx;
    else if (extension == "doc")
        format = DocumentFormat::doc;
    else if (extension == "odt")
        format = DocumentFormat::odt;
    else
        return std::nullopt;
    if (size > kMaxRichTextBytes) return std::nullopt;
    DocumentLimits limits;
    limits.maxFileBytes = kMaxRichTextBytes;
    return documentText(source, format, limits);
}

std::string FileInspector::recognizeImageFile(int fd, const Inspection& partial) const {
    std::optional<RgbImage> picture;
    if (partial.pixelSize) {
        const int longest = static_cast<int>(std::max(partial.pixelSize->width, partial.pixelSize->height));
        const bool enlarge = longest < kRecognitionEnlargeBelow;
        picture = ImageReader::render(fd, enlarge ? longest * 2 : std::min(longest, kRecognitionMaxSide), enlarge);
    }
    if (!picture) picture = partial.image;
    return picture ? TextRecognizer::recognize(*picture) : std::string();
}

Result<Inspection> FileInspector::inspect(const std::filesystem::path& path) const {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        return Error(std::strerror(code), code);
    }
    // Only regular files are opened, and without blocking: a FIFO put in place since the stat
    // opens at once and is then seen for what it is.
    int fd = -1;
    if (S_ISREG(st.st_mode)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // From here on the facts are those of the file opened, whatever the name holds now.
    if (struct stat opened; fd >= 0 && ::fstat(fd, &opened) == 0) st = opened;
    Result<Inspection> result = inspectOpened(fd, path, st, true);
    if (fd >= 0) ::close(fd);
    return result;
}

Result<Inspection> FileInspector::inspectDescriptor(int fd, const std::filesystem::path& path) const {
    return inspectByDescriptor(fd, path, true);
}

Result<Inspection> FileInspector::withoutContent(int fd, const std::filesystem::path& path) const {
    return inspectByDescriptor(fd, path, false);
}

Result<Inspection> FileInspector::inspectByDescriptor(int fd, const std::filesystem::path& path,
                                                      bool readContent) const {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        return Error(std::strerror(code), code);
    }
    return inspectOpened(fd, path, st, readContent);
}

Result<Inspection> FileInspector::inspectOpened(int fd, const std::filesystem::path& path, const struct stat& st,
                                                bool readContent) const {
    // Every library below reads the open file, never the name again.
    const bool regular = fd >= 0 && S_ISREG(st.st_mode);
    const std::string source = regular ? openedFilePath(fd) : std::string();
    const uint64_t size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    const ContentType type =
        regular ? contentTypeOfOpened(fd, path) : contentTypeForExtension(lowercasedExtension(path.native()));
    const std::string name = path.filename().string();
    const bool empty = !readContent || (regular && size > 0 && startsEmpty(fd));

    Inspection result;
    result.url = path;
    result.facts.fileDate = dateOf(st.st_mtim);
    result.facts.nameDate = NameDateParser::date(name);
    result.facts.downloadedFrom = downloadedFrom(path, regular ? fd : -1);

    if (isImage(type)) {
        const bool readable = regular && !empty && size <= kMaxImageBytes;
        ImageFacts image =
            readable ? ImageReader::read(source, static_cast<int>(std::clamp<int64_t>(maxImageSide, 0, 16384)))
                     : ImageFacts{};
        if (image.captureText) result.facts.captureDate = exifDate(*image.captureText);
        result.facts.camera = image.camera;
        if (image.position) {
            result.facts.place =
                CityLocator::shared().nearest(image.position->latitude, image.position->longitude, kGpsTownKilometres);
        }
        if (!result.facts.place) {
            if (auto town = CityLocator::shared().cityInPath(path)) {
                result.facts.place = town;
                result.facts.placeFromFolder = true;
            }
        }
        result.guessedKind = guessImageKind(name, result.facts.camera || result.facts.captureDate, type);
        result.image = std::move(image.thumbnail);
        result.pixelSize = image.pixelSize;
        if (recognizeText && result.guessedKind == FileKind::screenshot && result.image) {
            result.text = clip(recognizeImageFile(fd, result));
        }
        return result;
    }

    if (type == ContentType::pdf) {
        result.guessedKind = FileKind::document;
        if (!regular || empty || size > kMaxPdfBytes) return result;
        const int thumbnailSide = static_cast<int>(std::clamp<int64_t>(maxImageSide, 0, 16384));
        // A scan is drawn once, at the size text recognition needs; its thumbnail is shrunk
        // from that drawing rather than drawn a second time.
        const int pageSide = recognizeText ? std::max(thumbnailSide, kPdfRecognitionSide) : thumbnailSide;
        auto pdf = PdfReader::read(source, maxTextLength, pageSide, 3, kScanTextLimit);
        std::string text = std::move(pdf.text);
        if (text::graphemeCount(text::trimmed(text)) <= kScanTextLimit && pdf.firstPage && recognizeText)
            text = TextRecognizer::recognize(*pdf.firstPage);
        if (text::graphemeCount(text) <= kScanTextLimit && pdf.firstPage)
            result.image = ImageReader::shrunk(*pdf.firstPage, thumbnailSide);
        result.text = clip(text);
        return result;
    }

    auto text = regular && !empty ? readText(source, path, type, size) : std::nullopt;
    if (text) {
        result.guessedKind = FileKind::document;
        result.text = clip(*text);
    } else {
        result.guessedKind = FileKind::other;
    }
    return result;
}

}  // namespace qx
