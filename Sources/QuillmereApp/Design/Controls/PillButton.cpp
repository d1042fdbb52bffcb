/*
 * Draws a capsule button from scratch on top of QAbstractButton, which still supplies clicks, the
 * down state and the focus. The size hints and the painting start from the same title font,
 * padding and symbol width, so a button given its hinted size shows its whole title. Kind, symbol
 * and focus origin are stored and read at the next paint; colours are looked up then too, so a
 * repaint is enough to follow a new scheme.
 */
#include "QuillmereApp/Design/Controls/PillButton.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qxapp {

namespace {

// Sizing and painting both take the font from here, not from font(), so calling setFont on a
// button changes neither.
QFont titleFont(double size = PillButton::fontSize) {
    return Typography::qx(size, QFont::DemiBold);
}

}  // namespace

PillButton::PillButton(const QString& text, Kind kind, double height, bool expand, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), height_(height), expand_(expand) {
    setText(text);
    setFont(titleFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Without `expand` the button keeps its natural width and gives way only when squeezed.
    setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    Palette::repaintOnChange(this);
}

// The size hints do not depend on the kind, so a repaint suffices and the layout is left alone.
void PillButton::setKind(Kind kind) {
    kind_ = kind;
    update();
}

void PillButton::setSymbol(const QString& name) {
    symbol_ = name;
    // Gaining or losing a symbol changes the wanted width by 21 px, so the layout has to ask
    // again.
    updateGeometry();
    update();
}

QColor PillButton::foreground(Kind kind) {
    switch (kind) {
        case Kind::filled: return Palette::onAccent();
        case Kind::tonal: return Palette::onAccentContainer();
        case Kind::neutral: return Palette::text();
        case Kind::danger: return Palette::danger();
    }
    return Palette::text();
}

QColor PillButton::background(Kind kind) {
    switch (kind) {
        case Kind::filled: return Palette::accent();
        case Kind::tonal: return Palette::accentContainer();
        case Kind::neutral: return Palette::fill();
        case Kind::danger: return Palette::family(qx::FileCategory::invoices).container;
    }
    return Palette::fill();
}

// The symbol's square, as wide as the full font size, plus 6 px before the title: 15 + 6 = 21, or
// 0 without a symbol.
double PillButton::symbolWidth() const {
    return symbol_.isEmpty() ? 0 : fontSize + 6;
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    // A 40.3 px title without symbol or expand gives ceil(40.3 + 0 + 32) = 73; rounding down would
    // cut the title.
    const double width = std::ceil(metrics.horizontalAdvance(text()) + symbolWidth() + 2 * padding());
    const double height = std::max(height_, std::ceil(metrics.height()));
    return {int(width), int(std::ceil(height))};
}

QSize PillButton::minimumSizeHint() const {
    // Room for the shrunken title's first letters and the ellipsis.
    const QFontMetricsF metrics(titleFont(fontSize * 0.85));
    // The smaller of the two, so a short title never asks for more than its own width.
    const double title =
        std::min(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(QStringLiteral("Wwww…")));
    return {int(std::ceil(title + symbolWidth() + 2 * padding())), sizeHint().height()};
}

// Clicks in the corners outside the rounded ends do not count, although they lie within the
// widget's rectangle.
bool PillButton::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    const QRectF r = rect();
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(pos);
}

void PillButton::focusInEvent(QFocusEvent* event) {
    // Every focus that does not come from a click shows: Tab, the window's first focus, a
    // shortcut. The mouse user sees where they clicked.
    keyboardFocus_ = event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PillButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown() && isEnabled();
    // Applies to everything drawn below, symbol and title included. Disabled wins over pressed.
    painter.setOpacity(!isEnabled() ? 0.4 : pressed ? 0.82 : 1.0);
    if (pressed) {
        const QPointF c = QRectF(rect()).center();
        // Scaling works from the origin, so the centre is moved there and back; otherwise the
        // button would shrink towards its top left corner.
        painter.translate(c);
        painter.scale(0.98, 0.98);
        painter.translate(-c);
    }
    const QRectF r = rect();
    const double radius = r.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(background(kind_));
    painter.drawRoundedRect(r, radius, radius);
    if (hasFocus() && keyboardFocus_) {
        // An accent ring would vanish on the accent fill: the filled kind gets a ring in its
        // text colour, inset, so the capsule's own edge frames it.
        const bool onAccent = kind_ == Kind::filled;
        // The 2 px pen is centred on its path: inset 3 covers 2 to 4 px from the edge and leaves 2
        // px of accent outside, inset 1 covers 0 to 2 px and stays within the widget.
        const double inset = onAccent ? 3 : 1;
        QPen ring(onAccent ? foreground(kind_) : Palette::accent(), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }

    // The title at 15 px, or smaller down to 85 % when that makes it fit, else cut.
    const double room = r.width() - 2 * padding() - symbolWidth();
    QFont font = titleFont();
    // Tries 15, 14 and 13 px, as 12.75 rounds up to 13. If none fits, the font stays at 13 and the
    // title is cut below.
    for (int size = int(fontSize); size >= int(std::ceil(fontSize * 0.85)); --size) {
        font = titleFont(size);
        if (QFontMetricsF(font).horizontalAdvance(text()) <= room) break;
    }
    const QFontMetricsF metrics(font);
    // In a very narrow button room is negative, hence the floor at 0.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, room));
    // Measured on the text as shown, so symbol and title are centred together as one block.
    const double contentWidth = metrics.horizontalAdvance(shown) + symbolWidth();
    double x = r.center().x() - contentWidth / 2;
    const QColor color = foreground(kind_);
    if (!symbol_.isEmpty()) {
        Symbols::paint(painter, QRectF(x, r.center().y() - fontSize / 2, fontSize, fontSize), symbol_, color);
        x += symbolWidth();
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace qxapp
