/*
 * Reduces any pair of numbers to a fraction between 0 and 1, and paints it as a filled capsule
 * over a fainter one.
 */
#include "QuillmereApp/Design/Controls/ProgressLine.h"

#include "QuillmereApp/Design/Palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qxapp {

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
    Palette::repaintOnChange(this);
}

double ProgressLine::clampedFraction(double done, double total) {
    // An infinite or NaN total counts as 1, and a NaN done as 0. Thus 40 of 340 gives about 0.118,
    // and 5 of 0 gives 1.
    const double whole = std::isfinite(total) ? std::max(total, 1.0) : 1.0;
    const double part = std::isfinite(done) ? std::clamp(done, 0.0, whole) : 0.0;
    return part / whole;
}

void ProgressLine::setProgress(double done, double total) {
    const double next = clampedFraction(done, total);
    if (next == fraction_) return;
    fraction_ = next;
    update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF r = rect();
    const double radius = r.height() / 2;
    QColor track = Palette::accent();
    track.setAlphaF(0.18);
    painter.setBrush(track);
    painter.drawRoundedRect(r, radius, radius);
    if (fraction_ <= 0) return;
    painter.setBrush(Palette::accent());
    // Never narrower than the bar is high, to keep the ends round: 1 of 340 on 200 px would be 0.6
    // px, but 6 are drawn.
    painter.drawRoundedRect(QRectF(r.left(), r.top(), std::max(r.height(), r.width() * fraction_), r.height()), radius,
                            radius);
}

}  // namespace qxapp
