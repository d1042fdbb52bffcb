// Pictures of widgets for view tests: a widget drawn offscreen onto a known background, in
// one colour scheme or both, and colour checks with a small tolerance for blending.
//
//   auto light = qxtest::renderIn(qxapp::ColorScheme::light, button);
//   EXPECT_TRUE(qxtest::near(light.pixel(6, 16), 0x1A73E8));
//   qxtest::forEachScheme([&](qxapp::ColorScheme s) { ... });
#pragma once

#include "QuillmereApp/Design/Palette.h"

#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <functional>

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

// The widget at its current size (its size hint when it has none), drawn over the palette's
// surface colour of the scheme it is drawn in.
inline QImage render(QWidget& widget) {
    widget.ensurePolished();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) widget.resize(widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Palette::surface());
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QImage renderIn(ColorScheme scheme, QWidget& widget) {
    Palette::setScheme(scheme);
    return render(widget);
}

inline void forEachScheme(const std::function<void(ColorScheme)>& check) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Palette::setScheme(scheme);
        check(scheme);
    }
    Palette::setScheme(ColorScheme::light);
}

// Whether a pixel is the colour `rgb` (0xRRGGBB), each channel within `tolerance`.
inline bool near(QRgb pixel, uint32_t rgb, int tolerance = 2) {
    return std::abs(qRed(pixel) - int(rgb >> 16 & 0xFF)) <= tolerance &&
           std::abs(qGreen(pixel) - int(rgb >> 8 & 0xFF)) <= tolerance &&
           std::abs(qBlue(pixel) - int(rgb & 0xFF)) <= tolerance;
}

inline bool near(QRgb pixel, const QColor& color, int tolerance = 2) {
    return near(pixel, color.rgb() & 0xFFFFFF, tolerance);
}

// `over` drawn at `opacity` on `under`.
inline QColor blend(const QColor& over, const QColor& under, double opacity) {
    auto mix = [opacity](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

}  // namespace qxtest
