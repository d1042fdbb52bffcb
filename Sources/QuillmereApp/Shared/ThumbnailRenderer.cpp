#include "QuillmereApp/Shared/ThumbnailRenderer.h"

#include "QXReader/ImageReader.h"
#include "QXReader/PdfReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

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

constexpr std::array<SizeFolder, 4> sizeFolders{{{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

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
            QImageReader reader(file, "png");
            const QSize size = reader.size();
            if (!size.isValid() || size.width() > maxCachedSide || size.height() > maxCachedSide) continue;
            if (reader.text(QStringLiteral("Thumb::MTime")) != QString::number(seconds)) continue;
            const QString storedUri = reader.text(QStringLiteral("Thumb::URI"));
            if (!storedUri.isEmpty() && storedUri != uri) continue;
            QImage image;
            if (!reader.read(&image) || image.isNull()) continue;
            return fitted(image, box);
        }
    }
    return std::nullopt;
}

const QStringList& imageExtensions() {
    static const QStringList list{"jpg", "jpeg", "jpe", "png", "gif", "webp", "heic", "heif", "avif",
                                  "tif", "tiff", "bmp", "jxl", "jp2", "svg"};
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
    if (!canRender(path)) return result;
    const int longest = std::max(pixels.width(), pixels.height());
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    std::optional<qx::RgbImage> made = QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0
                                           ? qx::PdfReader::renderFirstPage(file, longest)
                                           : qx::ImageReader::render(file, longest, false);
    if (made && made->isValid()) result.image = fitted(toQImage(*made), pixels);
    return result;
}

}  // namespace qxapp
