// The process's one cache of file pictures. request() answers later, on the main thread: the
// freedesktop thumbnail or our own rendering when one can be made, else the file-type icon at
// 128 px. The work (stat, cache files, waiting on the reader helpers that decode) runs on two
// worker threads, so the event loop never waits on a file. An entry is keyed by path and size and remembers the file's
// modification time: a changed file is made again, an unchanged one comes from memory. The
// cache is bounded by the bytes of its pictures, least recently used first out.
//
//   qxapp::ThumbnailCache::shared().request(path, QSizeF(96, 96), this, [this](const qxapp::Thumbnail& t) {
//       if (!t.isIcon) setPicture(t.image);
//   });
//   if (auto t = qxapp::ThumbnailCache::shared().peek(path, QSizeF(96, 96))) draw(t->image);   // no disk
//
// Main thread only; the callbacks run there too.
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace qxapp {

struct Thumbnail {
    QImage image;         // device pixels; devicePixelRatio set
    bool isIcon = false;  // the file-type icon, not a picture of the content
};

class ThumbnailCache final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype defaultCapacityBytes = 96LL * 1024 * 1024;
    static constexpr int iconSide = 128;

    static ThumbnailCache& shared();

    // `size` in logical pixels (fractions dropped); made at the screen's pixel ratio (2 when
    // there is no screen). `done` runs later on the main thread, never inside this call, and
    // not at all once `context` is gone. Requests for the same path and size share one job.
    void request(const QString& path, QSizeF size, QObject* context, std::function<void(const Thumbnail&)> done);
    // The picture in memory for this path and size, without asking the disk whether the
    // file changed since.
    std::optional<Thumbnail> peek(const QString& path, QSizeF size) const;

    // "path#600.25#96x96": the path, the modification time in seconds in its shortest form
    // with a fraction ("0.0" when unknown), then the size without fractions.
    static QString key(const QString& path, double modified, QSizeF size);
    // The file-type icon for a path, from the desktop's icon theme, else our own symbol.
    static QImage fileIcon(const QString& path, bool isFolder, int side);

    void setCapacityBytes(qsizetype bytes);
    qsizetype usedBytes() const;
    int renders() const { return renders_; }  // pictures made on a worker, for tests
    void clear();
    // Waits for the workers and delivers their answers; for tests and benchmarks.
    bool waitForIdle(int timeoutMs = 30000);

private:
    struct Entry {
        double modified = 0;
        Thumbnail thumbnail;
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const Thumbnail&)> done;
    };

    ThumbnailCache();
    static QString slot(const QString& path, QSize size);
    static QSize slotSize(const QString& slotKey);
    // The worker found the file unchanged: answer with the stored picture.
    void reuse(const QString& slotKey, const QString& path, double modified);
    void deliver(const QString& slotKey, const Thumbnail& thumbnail);
    void finish(const QString& slotKey, const QString& path, double modified, bool isFolder,
                std::optional<QImage> image, double ratio);

    QThreadPool workers_;
    QCache<QString, Entry> entries_;         // by slot (path and size), cost in KiB
    QHash<QString, QList<Waiter>> waiting_;  // by slot
    int renders_ = 0;
    int running_ = 0;
};

}  // namespace qxapp
