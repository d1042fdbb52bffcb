// Makes the picture of one file, off the event loop: first a fresh thumbnail from the
// freedesktop cache ($XDG_CACHE_HOME/thumbnails, a PNG named by the MD5 of the file's URI,
// fresh when its "Thumb::MTime" equals the file's modification time), else our own rendering
// (images through libvips, a PDF's first page through poppler), else nothing: the caller then
// shows the file-type icon. Every file is opened once, without blocking, and only a regular
// one is read, so a pipe or a device never hangs it. Nothing is decoded in this process: the
// cached PNG and the file itself go, as open descriptors, to the reader helpers
// (pictureReaders()), which hand back pixels.
//
//   auto made = qxapp::ThumbnailRenderer::render(path, QSize(192, 192));   // on a worker
//   if (made.image) show(*made.image);
//
// Thread-safe: every call works on its own; nothing is shared.
#pragma once

#include "QXReader/ReaderPool.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace qxapp {

class ThumbnailRenderer final {
public:
    struct Result {
        bool exists = false;
        bool isFolder = false;
        double modified = 0;          // seconds since 1970, 0 when unreadable
        std::optional<QImage> image;  // fitted inside the asked size, aspect kept
        bool fromFreedesktopCache = false;
    };

    // `pixels` is the box the picture must fit, in device pixels.
    static Result render(const QString& path, QSize pixels);

    // The modification time of `path` in seconds (nanoseconds kept), 0 when it cannot be read.
    static double modificationTime(const QString& path);
    // The URIs a thumbnailer may have hashed for `path`: GLib's escaping first, then Qt's.
    static QStringList fileUris(const QString& path);
    // The cache file for `uri` in the size folder `folder` ("normal", "large", ...).
    static QString freedesktopPath(const QString& uri, const QString& folder);
    // Whether our own rendering can read this kind of file (by extension).
    static bool canRender(const QString& path);
    // The helper processes that draw pictures for the views of this process: three, started
    // on first use, from the reader program beside the app or named by $QUILLMERE_READER.
    // Without the program every picture is refused (and the log says so once).
    static const qx::ReaderPool& pictureReaders();
};

}  // namespace qxapp
