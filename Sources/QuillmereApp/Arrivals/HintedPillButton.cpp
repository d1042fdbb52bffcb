/*
 * Paints its own label over the capsule of the base button, which gets an empty title for that
 * reason. The label takes one of three forms, chosen anew at each paint: trailing, side by side,
 * or word over hint. The size hints, fitsBeside() and paintEvent() measure with the same two fonts
 * and the same gap, so a change to one of these must reach them all or the layout and the drawing
 * disagree.
 */
#include "QuillmereApp/Arrivals/HintedPillButton.h"

#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QPainter>

#include <cmath>

namespace qxapp {

namespace {
constexpr double gap = 4;
QFont wordFont() {
    return Typography::qx(PillButton::fontSize, QFont::DemiBold);
}
// The small size serves the stacked form; every measurement of the side-by-side form uses the full
// size.
QFont hintFont(bool small) {
    return Typography::qx(small ? 12 : PillButton::fontSize, QFont::Normal);
}
}  // namespace

HintedPillButton::HintedPillButton(const QString& word, const QString& hint, Kind kind, double height, bool expand,
                                   QWidget* parent)
    : PillButton(QString(), kind, height, expand, parent), word_(word), hint_(hint) {
    // The base title is empty, so assistive technology would find no name without this; the key
    // hint is left out of it.
    setAccessibleName(word);
}

void HintedPillButton::setLabel(const QString& word, const QString& hint) {
    word_ = word;
    hint_ = hint;
    setAccessibleName(word);
    // The preferred width depends on both texts, so the layout must ask for it again; update()
    // alone would repaint at the old size.
    updateGeometry();
    update();
}

void HintedPillButton::setTrailing(bool trailing, const QString& symbol) {
    trailing_ = trailing;
    leadingSymbol_ = symbol;
    update();
}

QSize HintedPillButton::sizeHint() const {
    // Width for word and hint side by side, with 16 px of padding at each end. A word of 60 px and
    // a hint of 50 px give 60 + 4 + 50 + 32 = 146.
    const double width = QFontMetricsF(wordFont()).horizontalAdvance(word_) + gap +
                         QFontMetricsF(hintFont(false)).horizontalAdvance(hint_) + 32 +
                         (leadingSymbol_.isEmpty() ? 0 : fontSize + 8);
    return {int(std::ceil(width)), int(minimumHeight())};
}

QSize HintedPillButton::minimumSizeHint() const {
    // Room for the word alone: with less than the preferred width the hint can go under it, so a
    // 60 px word needs just 84 px.
    return {int(std::ceil(QFontMetricsF(wordFont()).horizontalAdvance(word_) + 24)), int(minimumHeight())};
}

bool HintedPillButton::fitsBeside() const {
    // Same padding as paintEvent(). At 146 px a button that does not expand has 114 px of room,
    // exactly enough for 60 + 4 + 50. A forced stacked form does not change the answer.
    const double room = width() - 2 * (expands() ? 12 : 16);
    return QFontMetricsF(wordFont()).horizontalAdvance(word_) + gap +
               QFontMetricsF(hintFont(false)).horizontalAdvance(hint_) <=
           room;
}

void HintedPillButton::paintEvent(QPaintEvent* event) {
    PillButton::paintEvent(event);  // the capsule; its own title is empty
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    const QRectF r = rect();
    const QColor wordColor = foreground(kind());
    QColor hintColor = hintRole_ ? Palette::color(*hintRole_) : wordColor;
    if (!hintRole_) hintColor.setAlphaF(0.8f);
    const QFontMetricsF wordMetrics(wordFont());
    const double padding = expands() ? 12 : 16;

    if (trailing_) {
        double x = r.left() + padding;
        if (!leadingSymbol_.isEmpty()) {
            Symbols::paint(p, QRectF(x, r.center().y() - fontSize / 2, fontSize, fontSize), leadingSymbol_, wordColor);
            x += fontSize + 8;
        }
        p.setFont(hintFont(false));
        p.setPen(hintColor);
        const double hintWidth = QFontMetricsF(hintFont(false)).horizontalAdvance(hint_);
        // The hint is placed first, from the right edge, and keeps its full width; the word gets
        // what is left and is elided. The extra pixel keeps rounding from clipping the last glyph.
        p.drawText(QRectF(r.right() - padding - hintWidth, r.top(), hintWidth + 1, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, hint_);
        p.setFont(wordFont());
        p.setPen(wordColor);
        const double room = r.right() - padding - hintWidth - 8 - x;
        p.drawText(QRectF(x, r.top(), room, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   wordMetrics.elidedText(word_, Qt::ElideRight, room));
        return;
    }

    const double room = r.width() - 2 * padding;
    const double wordWidth = wordMetrics.horizontalAdvance(word_);
    const double besideHint = QFontMetricsF(hintFont(false)).horizontalAdvance(hint_);
    // Word, gap and hint are centred as one block, so the word itself sits left of the middle.
    if (!stacked_ && wordWidth + gap + besideHint <= room) {
        double x = r.center().x() - (wordWidth + gap + besideHint) / 2;
        p.setFont(wordFont());
        p.setPen(wordColor);
        p.drawText(QRectF(x, r.top(), wordWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, word_);
        p.setFont(hintFont(false));
        p.setPen(hintColor);
        p.drawText(QRectF(x + wordWidth + gap, r.top(), besideHint + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   hint_);
        return;
    }
    // Word over hint; a long word shrinks to 85 % before it is cut.
    QFont stackedWord = wordFont();
    // Whole sizes downwards, stopping at the first that fits. With a fontSize of 14 the lowest is
    // ceil(11.9) = 12, so 14, 13 and 12 are tried; if none fits, the smallest stays and the word
    // is elided below.
    for (int size = int(fontSize); size >= int(std::ceil(fontSize * 0.85)); --size) {
        stackedWord = Typography::qx(size, QFont::DemiBold);
        if (QFontMetricsF(stackedWord).horizontalAdvance(word_) <= r.width() - 12) break;
    }
    const QFontMetricsF hintMetrics(hintFont(true));
    // Line heights come from the full-size word font even when the word has shrunk, so the hint
    // stays at the same height in neighbouring buttons. The 2 px taken off draw the lines closer
    // together.
    const double total = wordMetrics.height() + hintMetrics.height() - 2;
    const double top = r.center().y() - total / 2;
    p.setFont(stackedWord);
    p.setPen(wordColor);
    p.drawText(QRectF(r.left() + 4, top, r.width() - 8, wordMetrics.height()), Qt::AlignCenter,
               QFontMetricsF(stackedWord).elidedText(word_, Qt::ElideRight, r.width() - 8));
    p.setFont(hintFont(true));
    p.setPen(hintColor);
    p.drawText(QRectF(r.left() + 4, top + wordMetrics.height() - 2, r.width() - 8, hintMetrics.height()),
               Qt::AlignCenter, hintMetrics.elidedText(hint_, Qt::ElideRight, r.width() - 8));
}

}  // namespace qxapp
