/*
 * Advances an angle on a timer that runs between show and hide, and paints a fixed arc at that
 * angle over a faint ring.
 */
#include "QuillmereApp/Design/Controls/Spinner.h"

#include "QuillmereApp/Design/Motion.h"
#include "QuillmereApp/Design/Palette.h"

#include <QPainter>
#include <QTimerEvent>

namespace qxapp {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    Palette::repaintOnChange(this);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // 16 px gives a 2 px stroke; below 12 px the floor of 1.5 applies.
    const double stroke = std::max(1.5, size_ / 8.0);
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = Palette::textSecondary();
    track.setAlphaF(0.25);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(r);
    QPen arc(Palette::textSecondary(), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts sixteenths of a degree anticlockwise, so the negated start turns the 100 degree
    // arc clockwise.
    painter.drawArc(r, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Motion is checked at each show only. Steps of 12 degrees every 33 ms make a turn in about a
    // second.
    if (!Motion::reduceMotion()) timer_.start(33, this);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    angle_ = (angle_ + 12) % 360;
    update();
}

}  // namespace qxapp
