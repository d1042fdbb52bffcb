/*
 * Lays text out by hand, giving each digit a cell of one width and other characters their own
 * advance. TabularText does the measuring and drawing; TabularLabel wraps it as a widget, using
 * one font for both its size hint and its painting.
 */
#include "QuillmereApp/Design/Controls/TabularText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include <algorithm>

namespace qxapp {

double TabularText::digitWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d) widest = std::max(widest, metrics.horizontalAdvance(QChar(d)));
    return widest;
}

double TabularText::width(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const double cell = digitWidth(font);
    double total = 0;
    // "40 di 340" takes five cells plus the advances of the four other characters.
    for (const QChar c : text) total += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return total;
}

void TabularText::draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
    const QFont font = painter.font();
    const QFontMetricsF metrics(font);
    const double cell = digitWidth(font);
    const double total = width(font, text);
    double x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.right() - total;
    else if (alignment & Qt::AlignHCenter)
        x = rect.center().x() - total / 2;
    // Centres the ascent and descent together: with ascent 12, descent 4 and centre 10 the
    // baseline is 14, and the text spans 2 to 18.
    double baseline = rect.center().y() - (metrics.ascent() + metrics.descent()) / 2 + metrics.ascent();
    if (alignment & Qt::AlignTop)
        baseline = rect.top() + metrics.ascent();
    else if (alignment & Qt::AlignBottom)
        baseline = rect.bottom() - metrics.descent();
    // Runs of non-digits are drawn whole, so their kerning and shaping stay.
    QString run;
    // Draws the collected run and moves x past it. It must run before each digit, or the digit
    // would land on top of the pending text.
    auto flush = [&] {
        if (run.isEmpty()) return;
        painter.drawText(QPointF(x, baseline), run);
        x += metrics.horizontalAdvance(run);
        run.clear();
    };
    for (const QChar c : text) {
        if (!c.isDigit()) {
            run += c;
            continue;
        }
        flush();
        const double advance = metrics.horizontalAdvance(c);
        // A 7 px digit in a 9 px cell is shifted by 1 px.
        painter.drawText(QPointF(x + (cell - advance) / 2, baseline), QString(c));
        x += cell;
    }
    // Text that ends in non-digits still has a run waiting here.
    flush();
}

TabularLabel::TabularLabel(const QFont& font, Palette::Role color, QWidget* parent) : QWidget(parent), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Palette::repaintOnChange(this);
}

void TabularLabel::setText(const QString& text) {
    if (text == text_) return;
    // True for any change of width, narrower too. "18" to "11" leaves the layout alone, "9" to
    // "10" does not; both repaint.
    const bool wider = TabularText::width(font(), text) != TabularText::width(font(), text_);
    text_ = text;
    setAccessibleName(text_);
    if (wider) updateGeometry();
    update();
}

void TabularLabel::setColorRole(Palette::Role color) {
    color_ = color;
    update();
}

void TabularLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize TabularLabel::sizeHint() const {
    // Rounded up with a pixel to spare, as drawing is placed in fractions of a pixel.
    return {int(std::ceil(TabularText::width(font(), text_))) + 1, int(std::ceil(QFontMetricsF(font()).height()))};
}

void TabularLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(Palette::color(color_));
    TabularText::draw(p, QRectF(rect()), alignment_, text_);
}

}  // namespace qxapp
