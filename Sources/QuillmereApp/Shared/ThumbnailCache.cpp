/*
 * Requests for the same path and size gather in waiting_ while one worker job runs for them, and
 * the job's result comes back to the main thread as a queued call. There it ends in reuse(), when
 * the file's time still equals the stored one, or in finish(), which stores a new entry; both hand
 * the picture out through deliver(). Only the main thread touches entries_, waiting_ and the
 * counters, so they need no lock: the worker uses copies captured when the job starts.
 */
#include "QuillmereApp/Shared/ThumbnailCache.h"

#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Shared/ThumbnailRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <charconv>
#include <cmath>

namespace qxapp {

namespace {

// The cast fails under a plain QCoreApplication, where no screen can be asked for.
double screenRatio() {
    const QScreen* screen =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 2.0;
}

// Sizes are only defined for finite values; anything else counts as 0.
int wholePixels(double value) {
    // Infinity gives 0 too, not the cap below. The cap comes before the conversion because a
    // double beyond int's range has no defined int value; 96.7 becomes 96.
    if (!std::isfinite(value) || value <= 0) return 0;
    return value >= 1e6 ? 1000000 : int(value);
}

QSize logicalSize(QSizeF size) {
    return {wholePixels(size.width()), wholePixels(size.height())};
}

// A 192x192 picture at 4 bytes a pixel is 147456 bytes, so it costs 144. The floor of 1 keeps
// pictures under 1 KiB from being free and escaping the cache's limit.
int costOf(const QImage& image) {
    return std::max(1, int(image.sizeInBytes() / 1024));
}

}  // namespace

ThumbnailCache& ThumbnailCache::shared() {
    // Never deleted, so no destructor waits for the workers while statics are torn down.
    static ThumbnailCache* cache = new ThumbnailCache;  // lives for the process
    return *cache;
}

ThumbnailCache::ThumbnailCache() : entries_(int(defaultCapacityBytes / 1024)) {
    // Two workers: a slow file holds up one of them, never the pictures of the others.
    workers_.setMaxThreadCount(2);
    workers_.setExpiryTimeout(10000);
}

// Leaves the modification time out, unlike key(), so the new picture of a changed file replaces
// the old one instead of sitting beside it.
QString ThumbnailCache::slot(const QString& path, QSize size) {
    return path + u'#' + QString::number(size.width()) + u'x' + QString::number(size.height());
}

QSize ThumbnailCache::slotSize(const QString& slotKey) {
    // Searches from the end because the path may hold '#' itself: "/a#b.png#96x64" gives the tail
    // "96x64".
    const QString tail = slotKey.mid(slotKey.lastIndexOf(u'#') + 1);
    const qsizetype x = tail.indexOf(u'x');
    return {tail.left(x).toInt(), tail.mid(x + 1).toInt()};
}

QString ThumbnailCache::key(const QString& path, double modified, QSizeF size) {
    char digits[64];
    const double time = std::isfinite(modified) ? modified : 0;
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, time);
    std::string text(digits, error == std::errc() ? end : digits);
    // A whole number prints without a fraction, so 600 becomes "600.0"; 600.25 and exponent forms
    // such as "1e+25" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    const QSize whole = logicalSize(size);
    return path + u'#' + QString::fromStdString(text) + u'#' + QString::number(whole.width()) + u'x' +
           QString::number(whole.height());
}

void ThumbnailCache::request(const QString& path, QSizeF size, QObject* context,
                             std::function<void(const Thumbnail&)> done) {
    const QSize logical = logicalSize(size);
    const QString slotKey = slot(path, logical);
    auto found = waiting_.find(slotKey);
    // A slot in waiting_ means its job has not answered yet, so this caller joins it and no second
    // job starts.
    if (found != waiting_.end()) {
        found->append({context, std::move(done)});
        return;
    }
    waiting_.insert(slotKey, {{context, std::move(done)}});

    const double ratio = screenRatio();
    // Rounded up so the box is never short of a pixel: 101 logical pixels at 1.25 are 126.25,
    // hence 127.
    const QSize pixels(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));
    std::optional<double> known;
    if (const Entry* entry = entries_.object(slotKey)) known = entry->modified;
    ++running_;
    // A file that cannot be read has time 0 both here and in its entry, so its icon is reused
    // until the file appears.
    workers_.start([this, slotKey, path, pixels, known, ratio] {
        // An unchanged file keeps its picture: only the modification time is read.
        if (known && ThumbnailRenderer::modificationTime(path) == *known) {
            QMetaObject::invokeMethod(
                this, [=, this] { reuse(slotKey, path, *known); }, Qt::QueuedConnection);
            return;
        }
        ThumbnailRenderer::Result made = ThumbnailRenderer::render(path, pixels);
        QMetaObject::invokeMethod(
            this,
            [this, slotKey, path, made = std::move(made), ratio]() mutable {
                // Counts each render() that came back, including one without a picture that ends
                // as an icon.
                ++renders_;
                finish(slotKey, path, made.modified, made.isFolder, std::move(made.image), ratio);
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailCache::reuse(const QString& slotKey, const QString& path, double modified) {
    const Entry* entry = entries_.object(slotKey);
    if (!entry || entry->modified != modified) {
        // Evicted while the worker looked: make it again for the same waiters.
        QList<Waiter> waiters = waiting_.take(slotKey);
        // The slot has left waiting_ by now; otherwise request() would join a job that is already
        // over and nobody would be answered. The first live waiter starts the new job and the
        // others join it.
        --running_;
        for (Waiter& waiter : waiters)
            if (waiter.context) request(path, QSizeF(slotSize(slotKey)), waiter.context, std::move(waiter.done));
        return;
    }
    deliver(slotKey, entry->thumbnail);
}

void ThumbnailCache::deliver(const QString& slotKey, const Thumbnail& thumbnail) {
    --running_;
    // Taken out before the calls, so a callback may request the same slot again and get a new job.
    // Each context is checked just before its own call, since an earlier callback may have
    // destroyed it.
    const QList<Waiter> waiters = waiting_.take(slotKey);
    for (const Waiter& waiter : waiters)
        if (waiter.context && waiter.done) waiter.done(thumbnail);
}

void ThumbnailCache::finish(const QString& slotKey, const QString& path, double modified, bool isFolder,
                            std::optional<QImage> image, double ratio) {
    Thumbnail thumbnail;
    if (image) {
        thumbnail.image = std::move(*image);
        thumbnail.image.setDevicePixelRatio(ratio);
    } else {
        // The icon ignores the requested size: at ratio 1.5 it is 192 pixels wide, which draws as
        // 128 logical ones.
        thumbnail.image = fileIcon(path, isFolder, int(std::ceil(iconSide * ratio)));
        thumbnail.image.setDevicePixelRatio(ratio);
        thumbnail.isIcon = true;
    }
    // The cache owns the entry and deletes it at once if its cost exceeds the whole limit, so the
    // waiters are given the local copy.
    entries_.insert(slotKey, new Entry{modified, thumbnail}, costOf(thumbnail.image));
    deliver(slotKey, thumbnail);
}

// Starts no job, but a hit counts as a use and moves the entry away from eviction.
std::optional<Thumbnail> ThumbnailCache::peek(const QString& path, QSizeF size) const {
    if (const Entry* entry = entries_.object(slot(path, logicalSize(size)))) return entry->thumbnail;
    return std::nullopt;
}

QImage ThumbnailCache::fileIcon(const QString& path, bool isFolder, int side) {
    static const QMimeDatabase mimes;
    // The type comes from the name alone, so the file's content is not read on the main thread.
    const QMimeType type = isFolder ? mimes.mimeTypeForName(QStringLiteral("inode/directory"))
                                    : mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the icon may not cover them all.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    if (!icon.isNull()) {
        icon.paint(&painter, QRect(0, 0, side, side));
    } else {
        const QString symbol = isFolder                                          ? QStringLiteral("folder")
                               : type.name().startsWith(QLatin1String("image/")) ? QStringLiteral("photo")
                                                                                 : QStringLiteral("doc.text");
        // A margin of 12% on each side: for 256 pixels, 30.72 is left free and the symbol gets
        // 194.56.
        const double inset = side * 0.12;
        Symbols::paint(painter, QRectF(inset, inset, side - 2 * inset, side - 2 * inset), symbol, QColor(0x9AA0A6));
    }
    return out;
}

void ThumbnailCache::setCapacityBytes(qsizetype bytes) {
    // Anything under 1 KiB becomes a limit of 1. Lowering the limit evicts entries immediately.
    entries_.setMaxCost(int(std::max<qsizetype>(bytes / 1024, 1)));
}

qsizetype ThumbnailCache::usedBytes() const {
    return qsizetype(entries_.totalCost()) * 1024;
}

void ThumbnailCache::clear() {
    // Running jobs and their waiters stay. A job that then finds its file unchanged no longer has
    // an entry, and reuse() renders it again.
    entries_.clear();
}

bool ThumbnailCache::waitForIdle(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (running_ > 0 || !waiting_.isEmpty()) {
        if (timer.elapsed() > timeoutMs) return false;
        // Results arrive as queued calls, so without this the counters would never fall. Requests
        // made by the callbacks are waited for as well.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace qxapp
