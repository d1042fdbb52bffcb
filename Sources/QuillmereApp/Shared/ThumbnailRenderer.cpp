#include "QuillmereApp/Shared/ThumbnailRenderer.h"

#include "QXReader/ImageReader.h"
#include "QXReader/PdfReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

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

// The first `bytes` of a regular file; empty for anything else. Opened without blocking, so a
// path swapped for a pipe after the first look still cannot hang the worker.
QByteArray readHead(const QString& path, qsizetype bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray out;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        out.resize(bytes);
        qsizetype got = 0;
        while (got < bytes) {
            const ssize_t n = ::read(fd, out.data() + got, size_t(bytes - got));
            if (n <= 0) break;
            got += n;
        }
        out.truncate(got);
    }
    ::close(fd);
    return out;
}

// The tEXt entries of a PNG before its image data. Qt's reader folds keys at ':' and so
// cannot read "Thumb::MTime"; the chunks are few and small, so the first 64 KiB are walked.
QHash<QByteArray, QByteArray> pngTexts(const QString& file) {
    QHash<QByteArray, QByteArray> texts;
    const QByteArray head = readHead(file, 64 * 1024);
    if (!head.startsWith("\x89PNG\r\n\x1a\n")) return texts;
    qsizetype at = 8;
    while (at + 12 <= head.size()) {
        const auto byte = [&](qsizetype i) { return uint32_t(uint8_t(head[i])); };
        const uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const QByteArray type = head.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > uint32_t(head.size() - at - 12)) break;
        if (type == "tEXt") {
            const QByteArray data = head.mid(at + 8, qsizetype(length));
            const qsizetype nul = data.indexOf('\0');
            if (nul > 0) texts.insert(data.left(nul), data.mid(nul + 1));
        }
        at += 12 + qsizetype(length);
    }
    return texts;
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
            const QString file = ThumbnailRenderer::freedesktopPath(uri, QLatin1String(folder.name));
            if (!isRegularFile(file)) continue;
            const QHash<QByteArray, QByteArray> texts = pngTexts(file);
            if (texts.value("Thumb::MTime") != QByteArray::number(seconds)) continue;
            const QByteArray storedUri = texts.value("Thumb::URI");
            if (!storedUri.isEmpty() && storedUri != uri.toUtf8()) continue;
            QImageReader reader(file, "png");
            const QSize size = reader.size();
            if (!size.isValid() || size.width() > maxCachedSide || size.height() > maxCachedSide) continue;
            QImage image;
            if (!reader.read(&image) || image.isNull()) continue;
            return fitted(image, box);
        }
    }
    return std::nullopt;
}

// Our own rendering reads at most this much: a larger file is left to the icon, since a
// decoder hunting for markers through gigabytes would hold a worker for many seconds.
constexpr qint64 maxRenderedBytes = 256LL * 1024 * 1024;

// Whether the file begins like an image or a PDF that our readers know; anything else (a
// renamed file, zeros) is not handed to a decoder at all.
bool looksRenderable(const QString& path) {
    const QByteArray head = readHead(path, 1024);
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

ThumbnailRenderer::Result ThumbnailRenderer::render(const QString& path, QSize pixels) {
    Result result;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return result;
    result.exists = true;
    result.modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    result.isFolder = S_ISDIR(info.st_mode);
    if (!S_ISREG(info.st_mode) || pixels.isEmpty()) return result;

    if (auto cached = fromFreedesktopCache(path, result.modified, pixels)) {
        result.image = std::move(cached);
        result.fromFreedesktopCache = true;
        return result;
    }
    if (!canRender(path) || info.st_size > maxRenderedBytes || !looksRenderable(path)) return result;
    const int longest = std::max(pixels.width(), pixels.height());
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    std::optional<qx::RgbImage> made = QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0
                                           ? qx::PdfReader::renderFirstPage(file, longest)
                                           : qx::ImageReader::render(file, longest, false);
    if (made && made->isValid()) result.image = fitted(toQImage(*made), pixels);
    return result;
}

}  // namespace qxapp
