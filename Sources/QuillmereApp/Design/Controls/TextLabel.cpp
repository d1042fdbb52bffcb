/*
 * Keeps the full text apart from the text QLabel shows. With a line limit, refit breaks and cuts
 * the full text to the current width and hands the result to QLabel; without one, QLabel wraps and
 * sizes the full text itself. Whatever changes the text, font, limit or width therefore has to end
 * in refit, and the size methods work from the full text, never from the cut one.
 */
#include "QuillmereApp/Design/Controls/TextLabel.h"

#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>

namespace qxapp {

TextLabel::TextLabel(const QString& text, const QFont& font, Palette::Role role, QWidget* parent)
    : QLabel(parent), full_(text), role_(role) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    setWordWrap(true);
    applyColor();
    connect(&Palette::instance(), &Palette::schemeChanged, this, [this] { applyColor(); });
    refit();
}

void TextLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    refit();
    updateGeometry();
}

void TextLabel::setRole(Palette::Role role) {
    role_ = role;
    applyColor();
}

void TextLabel::setMaxLines(int lines) {
    // Negative limits count as 0, no limit.
    maxLines_ = std::max(0, lines);
    // With a limit the lines arrive already broken, so QLabel must not wrap them again.
    setWordWrap(maxLines_ == 0);
    refit();
    updateGeometry();
}

// Only a limit of one line uses the mode; with more, the last line is always cut at its end. The
// size hints do not depend on it.
void TextLabel::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    refit();
}

void TextLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    if (selectable) setCursor(Qt::IBeamCursor);
}

void TextLabel::setStrikeOut(bool strike) {
    QFont f = font();
    f.setStrikeOut(strike);
    setFont(f);
    // The line breaks were measured with the previous font.
    refit();
}

void TextLabel::applyColor() {
    // Starts from the current palette, so colour roles not set here keep their values.
    QPalette p = palette();
    const QColor color = Palette::color(role_);
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::Highlight, Palette::accentContainer());
    p.setColor(QPalette::HighlightedText, Palette::onAccentContainer());
    setPalette(p);
}

QStringList TextLabel::fittedLines(int width) const {
    const QFontMetrics metrics(font());
    // Without a usable width there is nothing to fit, so the text is returned whole.
    if (width <= 0 || full_.isEmpty()) return {full_};
    // Line breaks become spaces, since one would start a second line.
    if (maxLines_ == 1) return {metrics.elidedText(QString(full_).replace(u'\n', u' '), elide_, width)};
    QTextLayout layout(full_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a limit of 2, the first line is wrapped normally and the second, reached when one
        // line is stored, takes the rest.
        if (int(lines.size()) == maxLines_ - 1) {
            // The last allowed line takes all that is left, cut to the width.
            const QString rest = full_.mid(line.textStart()).replace(u'\n', u' ');
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Trailing spaces and breaks go, because refit joins the lines with a break of its own.
        QString piece = full_.mid(line.textStart(), line.textLength());
        while (piece.endsWith(u'\n') || piece.endsWith(u' ')) piece.chop(1);
        lines << piece;
    }
    layout.endLayout();
    return lines;
}

void TextLabel::refit() {
    if (maxLines_ == 0) {
        QLabel::setText(full_);
        return;
    }
    QLabel::setText(fittedLines(contentsRect().width()).join(u'\n'));
}

bool TextLabel::hasHeightForWidth() const {
    return maxLines_ != 1;
}

int TextLabel::heightForWidth(int width) const {
    if (maxLines_ == 0) return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int lines = std::max<int>(1, int(fittedLines(width - m.left() - m.right()).size()));
    return QFontMetrics(font()).lineSpacing() * lines + m.top() + m.bottom();
}

QSize TextLabel::sizeHint() const {
    if (maxLines_ == 0) return QLabel::sizeHint();
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    int widest = 0;
    // Measuring the full text lets a label that was cut ask for its natural width again.
    for (const QString& line : full_.split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = widest + 1 + m.left() + m.right();
    // Counts only the text's own breaks: three paragraphs under a limit of 2 give 2 lines. Lines
    // added by wrapping are counted in heightForWidth.
    const int lines = maxLines_ == 1 ? 1 : std::min<int>(maxLines_, int(full_.count(u'\n')) + 1);
    return {width, metrics.lineSpacing() * lines + m.top() + m.bottom()};
}

QSize TextLabel::minimumSizeHint() const {
    if (maxLines_ == 0) return QLabel::minimumSizeHint();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("W…")), metrics.lineSpacing()};
}

void TextLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The cut depends on the width, so each resize fits the text again.
    if (maxLines_ != 0) refit();
}

}  // namespace qxapp
