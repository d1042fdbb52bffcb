#include "QuillmereApp/Shared/ThumbnailRenderer.h"


#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>

namespace qxapp {

namespace {

struct SizeFolder {
    const char* name;
    int side;
};

constexpr std::array<SizeFolder, 4> sizeFolders{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// Thumbnails in the shared cache are at most 1024 px; anything claiming more is not one.
constexpr int maxCachedSide = 1024;

QString cacheRoot() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

// A regular file opened once, without blocking (a name swapped for a pipe opens at once and is
// then refused), with the facts of what was opened.
class OpenedFile {
public:
    explicit OpenedFile(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ >= 0 && (::fstat(fd_, &info_) != 0 || !S_ISREG(info_.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const struct stat& info() const { return info_; }

    // The first `bytes` bytes, read from the start whatever the offset.
    QByteArray head(qsizetype bytes) const {
        QByteArray out;
        if (fd_ < 0) return out;
        out.resize(bytes);
        qsizetype got = 0;
        while (got < bytes) {
            const ssize_t n = ::pread(fd_, out.data() + got, size_t(bytes - got), off_t(got));
            if (n <= 0) break;
            got += n;
        }
        out.truncate(got);
        return out;
    }

private:
    int fd_ = -1;
    struct stat info_ {};
};

QImage fitted(const QImage& image, QSize box) {
    if (image.width() <= box.width() && image.height() <= box.height()) return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage toQImage(const qx::RgbImage& rgb) {
    QImage out(rgb.width, rgb.height, QImage::Format_RGB888);
    for (int y = 0; y < rgb.height; ++y)
        std::copy_n(rgb.pixels.data() + size_t(y) * rgb.rowBytes(), rgb.rowBytes(), out.scanLine(y));
    return out;
}

struct PngHead {
    QSize size;  // from the header chunk; invalid when there is none
    QHash<QByteArray, QByteArray> texts;
};

// The size and the tEXt entries of a PNG before its image data, walked by hand: Qt's reader
// folds keys at ':' and so cannot read "Thumb::MTime", and no decoder runs in this process.
// The chunks are few and small, so the first 64 KiB are enough.
PngHead pngHead(const OpenedFile& file) {
    PngHead out;
    QHash<QByteArray, QByteArray>& texts = out.texts;
    const QByteArray head = file.head(64 * 1024);
    if (!head.startsWith("\x89PNG\r\n\x1a\n")) return out;
    qsizetype at = 8;
    while (at + 12 <= head.size()) {
        const auto byte = [&](qsizetype i) { return uint32_t(uint8_t(head[i])); };
        const auto word = [&](qsizetype i) { return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); };
        const uint32_t length = word(at);
        const QByteArray type = head.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > uint32_t(head.size() - at - 12)) break;
        if (type == "IHDR" && length >= 8 && word(at + 8) <= uint32_t(INT_MAX) && word(at + 12) <= uint32_t(INT_MAX))
            out.size = QSize(int(word(at + 8)), int(word(at + 12)));
        if (type == "tEXt") {
            const QByteArray data = head.mid(at + 8, qsizetype(length));
            const qsizetype nul = data.indexOf('\0');
            if (nul > 0) texts.insert(data.left(nul), data.mid(nul + 1));
        }
        at += 12 + qsizetype(length);
    }
    return out;
}

// The first picture the reader helpers draw of the open file, fitted in `box`.
std::optional<QImage> drawn(const OpenedFile& file, const QString& path, QSize box, int longest) {
    auto pictures = ThumbnailRenderer::pictureReaders().pictures(
        file.fd(), std::filesystem::path(QFile::encodeName(path).toStdString()), qx::PictureRequest{longest, 0, 1});
    if (!pictures || pictures->empty() || !pictures->front().isValid()) return std::nullopt;
    return fitted(toQImage(pictures->front()), box);
}

std::optional<QImage> fromFreedesktopCache(const QString& path, double modified, QSize box) {
    const long long seconds = static_cast<long long>(std::floor(modified));
    const int wanted = std::max(box.width(), box.height());
    // Large enough folders first, smallest first; then the smaller ones, largest first.
    std::vector<SizeFolder> order(sizeFolders.begin(), sizeFolders.end());
    std::stable_partition(order.begin(), order.end(), [wanted](const SizeFolder& f) { return f.side >= wanted; });
    auto small = std::find_if(order.begin(), order.end(), [wanted](const SizeFolder& f) { return f.side < wanted; });
    std::reverse(small, order.end());

    for (const QString& uri : ThumbnailRenderer::fileUris(path)) {
        for (const SizeFolder& folder : order) {
            const QString name = ThumbnailRenderer::freedesktopPath(uri, QLatin1String(folder.name));
            const OpenedFile file(name);
            if (!file.isOpen()) continue;
            const PngHead png = pngHead(file);
            if (png.texts.value("Thumb::MTime") != QByteArray::number(seconds)) continue;
            const QByteArray storedUri = png.texts.value("Thumb::URI");
            if (!storedUri.isEmpty() && storedUri != uri.toUtf8()) continue;
            const QSize size = png.size;
            if (size.isEmpty() || size.width() > maxCachedSide || size.height() > maxCachedSide) continue;
            if (auto image = drawn(file, name, box, wanted)) return image;
        }
    }
    return std::nullopt;
}

// Our own rendering reads at most this much: a larger file is left to the icon, since a
// decoder hunting for markers through gigabytes would hold a worker for many seconds.
constexpr qint64 maxRenderedBytes = 256LL * 1024 * 1024;

// Whether the file begins like an image or a PDF that our readers know; anything else (a
// renamed file, zeros) is not handed to a decoder at all.
bool looksRenderable(const OpenedFile& file) {
    const QByteArray head = file.head(1024);
    if (head.size() < 12) return false;
    if (head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG") || head.startsWith("GIF8") ||
        head.startsWith("BM") || head.startsWith("II*\0") || head.startsWith("MM\0*") || head.startsWith("\xFF\x0A") ||
        head.startsWith(QByteArray("\0\0\0\x0CJXL ", 8)) || head.startsWith(QByteArray("\0\0\0\x0CjP  ", 8)))
        return true;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return true;
    if (head.mid(4, 4) == "ftyp") return true;  // HEIF, HEIC, AVIF
    if (head.contains("%PDF-")) return true;
    return head.contains("<svg");
}

const QStringList& imageExtensions() {
    static const QStringList list{"jpg",  "jpeg", "jpe",  "png", "gif", "webp", "heic", "heif",
                                  "avif", "tif",  "tiff", "bmp", "jxl", "jp2",  "svg"};
    return list;
}

}  // namespace

double ThumbnailRenderer::modificationTime(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}

QStringList ThumbnailRenderer::fileUris(const QString& path) {
    // GLib's g_filename_to_uri keeps these bytes as they are and escapes every other one.
    static const QByteArray kept = "-_.!~*'()/:@&=+$,";
    QByteArray glib = "file://";
    for (const char c : QFile::encodeName(path)) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || kept.contains(c)) {
            glib.append(c);
        } else {
            glib.append('%');
            glib.append("0123456789ABCDEF"[u >> 4]);
            glib.append("0123456789ABCDEF"[u & 15]);
        }
    }
    QStringList out{QString::fromLatin1(glib)};
    const QString qt = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    if (!out.contains(qt)) out << qt;
    return out;
}

QString ThumbnailRenderer::freedesktopPath(const QString& uri, const QString& folder) {
    const QByteArray md5 = QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex();
    return cacheRoot() + u'/' + folder + u'/' + QString::fromLatin1(md5) + QStringLiteral(".png");
}

bool ThumbnailRenderer::canRender(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("pdf") || imageExtensions().contains(suffix);
}

const qx::ReaderPool& ThumbnailRenderer::pictureReaders() {
    // Left to the end of the process: workers may still be asking while statics are destroyed,
    // and the helpers leave by themselves once the process's end of their sockets closes.
    static const auto* pool = [] {
        qx::ReaderPool::Limits limits;
        // A picture someone is waiting to see: a file that takes longer is refused.
        limits.wallPerFile = std::chrono::seconds(30);
        return new qx::ReaderPool(qx::FileInspector(), 3, qx::ReaderPool::findHelper().value_or(std::filesystem::path()),
                                  limits);
    }();
    return *pool;
}

ThumbnailRenderer::Result ThumbnailRenderer::render(const QString& path, QSize pixels) {
    Result result;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return result;
    result.exists = true;
    result.modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    result.isFolder = S_ISDIR(info.st_mode);
    if (!S_ISREG(info.st_mode) || pixels.isEmpty()) return result;

    // From here on only the file opened counts, whatever the name holds by now.
    const OpenedFile file(path);
    if (!file.isOpen()) return result;
    const struct stat& opened = file.info();
    result.modified = double(opened.st_mtim.tv_sec) + double(opened.st_mtim.tv_nsec) / 1e9;

    if (auto cached = fromFreedesktopCache(path, result.modified, pixels)) {
        result.image = std::move(cached);
        result.fromFreedesktopCache = true;
        return result;
    }
    if (!canRender(path) || opened.st_size > maxRenderedBytes || !looksRenderable(file)) return result;
    result.image = drawn(file, path, pixels, std::max(pixels.width(), pixels.height()));
    return result;
}

}  // namespace qxapp
