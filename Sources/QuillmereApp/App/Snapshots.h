// The screenshots: "quillmere --snapshots FOLDER" renders the main views off screen, light
// then dark, on a painted desktop, writes ten PNG files into FOLDER and quits:
//   1-ricerca-   the quick-search card, searching "fattura google aprile 2023"  1280 × 800
//   2-arrivi-    the compact arrivals queue, top right                          1280 × 800
//   3-finestra-  the main window, 1160 × 720                                    1280 × 800
//   4-primo-avvio- the onboarding                                               1280 × 800
//   5-avviso-    a toast, with no desktop                                        370 × 100
// each name ending in "chiaro.png" or "scuro.png". The views show the live app model. A
// picture that cannot be drawn or written is only missing; the run still ends.
//
//   qxapp::Snapshots::runIfRequested(quillmere);   // nothing without "--snapshots FOLDER"
//
// Main thread only.
#pragma once

#include "QuillmereApp/Design/Palette.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qxapp {

class QuillmereApp;

class Snapshots final {
public:
    static constexpr QSize canvas{1280, 800};
    static constexpr QSize toastCanvas{370, 100};
    static constexpr int searchWaitMs = 8000;  // at most; the run goes on once the search answered
    static constexpr int settleMs = 400;       // for each picture, to let thumbnails arrive

    // The ten file names, in the order they are written.
    static QStringList fileNames();

    // Starts the run when the launch options name a folder; returns at once.
    static void runIfRequested(QuillmereApp& quillmere);
    // Draws `view` in `scheme` at `size` (points, one pixel each) and writes a PNG; false
    // when nothing was written.
    static bool render(const std::function<QImage()>& draw, ColorScheme scheme, const QString& file);
    // `content` drawn at its own size, laid on the desktop backdrop of `canvas` size.
    static QImage desktop(Qt::Alignment alignment, const QImage& content, double cornerRadius, bool shadow,
                          QSize canvasSize = canvas, QMargins padding = {});
    // The widget drawn off screen at `size`, after events had `settleMs` to arrive.
    static QImage draw(QWidget* view, QSize size, int settle = settleMs);
    // The same at the size `size` gives for the view, asked again once events have arrived;
    // `backing` fills what the view leaves unpainted.
    static QImage draw(QWidget* view, const std::function<QSize(QWidget*)>& size, int settle = settleMs,
                       const QColor& backing = Qt::transparent);
};

}  // namespace qxapp
