/*
 * Replaces QCheckBox's painting with a wrapping title and a switch at the right edge, while the
 * checked state and toggling stay with the base class. The height follows from the width: textRect
 * wraps the title in what the switch and gap leave, and heightForWidth, sizeHint and resizeEvent
 * build on it. The whole rectangle takes clicks, title included.
 */
#include "QuillmereApp/Design/Controls/ToggleSwitch.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"

#include <QPainter>
#include <QPainterPath>

namespace qxapp {

namespace {
constexpr int trackWidth = 36;
constexpr int trackHeight = 20;
constexpr int gap = 12;
}  // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFont(Typography::body());
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    Palette::repaintOnChange(this);
}

QRect ToggleSwitch::textRect(int width) const {
    // At 200 px the title gets 200 - 36 - 12 = 152; the floor of 40 keeps the wrapping width
    // positive in narrow widgets.
    const int textWidth = std::max(40, width - trackWidth - gap);
    // The 10000 is only a generous height, so that the wrapped lines are not limited by it.
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text());
}

int ToggleSwitch::heightForWidth(int width) const {
    // A 34 px title gives 38; a short one gives 24, the track and 4 px.
    return std::max(trackHeight + 4, textRect(width).height() + 4);
}

QSize ToggleSwitch::sizeHint() const {
    const int width = fontMetrics().horizontalAdvance(text()) + gap + trackWidth + 2;
    return QSize(width, heightForWidth(width));
}

void ToggleSwitch::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    // Forms do not always ask for the height at the width they give: a title that wraps
    // claims its lines here.
    const int wanted = heightForWidth(width());
    // Also lowers the minimum when a wider widget needs fewer lines. The comparison avoids setting
    // the same value on each resize.
    if (minimumHeight() != wanted) setMinimumHeight(wanted);
}

QSize ToggleSwitch::minimumSizeHint() const {
    // 128 by 24 px, less than a long title wants: it can be squeezed and then wraps.
    return QSize(trackWidth + gap + 80, trackHeight + 4);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double dim = isEnabled() ? 1.0 : 0.4;
    painter.setOpacity(dim);
    painter.setFont(font());
    painter.setPen(Palette::text());
    const QRect words(0, 0, width() - trackWidth - gap, height());
    painter.drawText(words, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());

    const QRectF track(width() - trackWidth - 1, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    painter.fillPath(capsule, isChecked() ? Palette::accent() : Palette::fill());
    painter.setPen(QPen(isChecked() ? Palette::accent() : Palette::outline(), 1));
    painter.drawPath(capsule);
    const double knob = trackHeight - 4;
    // The 16 px knob keeps 2 px from the track's edge, so it sits 2 px from the left when off and
    // 18 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Palette::onAccent() : Palette::surface());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        painter.setPen(QPen(Palette::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The radius grows by the same 2 px as the rectangle, so the ring runs parallel to the
        // track.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), trackHeight / 2.0 + 2, trackHeight / 2.0 + 2);
    }
}

}  // namespace qxapp
