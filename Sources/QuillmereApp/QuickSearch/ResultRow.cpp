/*
 * Measures and paints one hit from texts derived from the file, the root and the search terms. The
 * constructor makes the snippet first, since the row's fixed height depends on it, and then places
 * the preview tile as a child widget; the rest is drawn by hand in paintEvent(). The size hint and
 * the painting add up the same line heights and gaps, so a change to one needs the same change in
 * the other. Mouse events leave as signals carrying the hit's id, and the selected look changes
 * only through setSelected().
 */
#include "QuillmereApp/QuickSearch/ResultRow.h"

#include "QuillmereApp/Design/KeyHints.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/FilePreviewTile.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/Snippet.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qxapp {

namespace {

constexpr int padX = 10;
constexpr int padY = 8;
constexpr int gap = 12;
constexpr int lineGap = 2;
constexpr double radius = 16;

QStringList termList(const std::vector<std::string>& terms) {
    QStringList out;
    for (const auto& term : terms) out << QString::fromStdString(term);
    return out;
}

// Draws `snippet` on one line from `origin` (baseline), its bold runs in `bold`, cut with "…"
// where the width ends.
void paintSnippet(QPainter& p, const Snippet& snippet, QPointF origin, double width, const QFont& regular,
                  const QFont& bold) {
    const QString ellipsis = QStringLiteral("…");
    const double ellipsisWidth = QFontMetricsF(regular).horizontalAdvance(ellipsis);
    double x = origin.x();
    const double end = origin.x() + width;
    // Runs follow one another on the same baseline, x carrying the width used so far. In 100 px,
    // runs of 60 and 30 are drawn whole and the next has 10 px left to be cut into.
    for (const Snippet::Run& run : snippet.runs()) {
        const QFont& font = run.bold ? bold : regular;
        const QFontMetricsF metrics(font);
        const double runWidth = metrics.horizontalAdvance(run.text);
        p.setFont(font);
        if (x + runWidth <= end) {
            p.drawText(QPointF(x, origin.y()), run.text);
            x += runWidth;
            continue;
        }
        const QString cut = metrics.elidedText(run.text + ellipsis, Qt::ElideRight, std::max(0.0, end - x));
        // A result that is empty or just the ellipsis means no letter of this run fits; the
        // ellipsis is then drawn alone if there is room, with 1 px of tolerance for rounding.
        if (!cut.isEmpty() && cut != ellipsis)
            p.drawText(QPointF(x, origin.y()), cut);
        else if (x + ellipsisWidth <= end + 1)
            p.drawText(QPointF(x, origin.y()), ellipsis);
        // The line ends at the first run that is cut, even if a later one would be short enough.
        return;
    }
}

}  // namespace

ResultRow::ResultRow(qx::SearchHit hit, bool selected, QString root, std::vector<std::string> terms,
                     std::optional<int> shortcutNumber, QWidget* parent)
    : QWidget(parent),
      hit_(std::move(hit)),
      selected_(selected),
      root_(std::move(root)),
      snippet_(Snippet::make(QString::fromStdString(hit_.file.text), termList(terms), snippetRadius)),
      shortcutNumber_(shortcutNumber) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Needs the snippet to be ready, and must precede the tile, which is centred using height().
    setFixedHeight(sizeHint().height());
    auto* tile = new FilePreviewTile(hit_.file, tileSize, this);
    // Presses on the tile fall through to the row, so it can be clicked there too.
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    tile->setGeometry(padX, (height() - tileSize) / 2, tileSize, tileSize);
    Palette::repaintOnChange(this);
    updateAccessibility();
}

void ResultRow::setSelected(bool selected) {
    // The list calls this on its rows at each selection change; those whose state stays the same
    // are not repainted.
    if (selected == selected_) return;
    selected_ = selected;
    updateAccessibility();
    update();
}

QString ResultRow::nameText() const {
    return Fmt::name(hit_.file.name());
}

QString ResultRow::snippetText() const {
    return snippet_ ? snippet_->text : QString();
}

QString ResultRow::metaText() const {
    // An empty root is passed on as no root at all.
    return Fmt::meta(hit_.file, root_.isEmpty() ? std::nullopt : std::optional(root_));
}

QString ResultRow::shortcutText() const {
    if (!shortcutNumber_) return {};
    // The number is first written in ⌘ form, 3 giving "⌘3", and KeyHints turns that into the text
    // drawn.
    const QString mac = QStringLiteral("⌘%1").arg(*shortcutNumber_);
    return KeyHints::text(QStringView(mac));
}

void ResultRow::updateAccessibility() {
    QStringList parts{nameText()};
    // A missing snippet is left out so that the spoken name has no empty part between commas.
    if (const QString s = snippetText(); !s.isEmpty()) parts << s;
    parts << metaText();
    setAccessibleName(parts.join(QStringLiteral(", ")));
    setAccessibleDescription(selected_ ? QStringLiteral("selezionato") : QString());
}

QSize ResultRow::sizeHint() const {
    const int name = QFontMetrics(Typography::bodyMedium()).height();
    const int small = QFontMetrics(Typography::footnote()).height();
    const bool hasSnippet = !snippetText().isEmpty();
    // With line heights of 20 and 16, two lines take 38 and the 48 px tile decides: 64 with
    // padding. A snippet makes it 56, so the text decides: 72.
    const int texts = name + lineGap + small + (hasSnippet ? lineGap + small : 0);
    return {360, std::max(tileSize, texts) + 2 * padY};
}

QSize ResultRow::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

void ResultRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (selected_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius, radius);
        p.fillPath(shape, Palette::accentContainer());
    }

    const QFont nameFont = Typography::bodyMedium();
    const QFont small = Typography::footnote();
    QFont smallBold = small;
    smallBold.setWeight(QFont::Bold);
    const QFontMetricsF nameMetrics(nameFont), smallMetrics(small);

    // The hint is placed first because it takes its width from the texts. In a 480 px row, a 40 px
    // hint moves the right edge from 470 to 418; the texts start at 70 and get 348.
    double right = width() - padX;
    if (shortcutNumber_) {
        const QFont hintFont = Typography::qx(13, QFont::Medium);
        const QString hint = shortcutText();
        const double hintWidth = QFontMetricsF(hintFont).horizontalAdvance(hint);
        p.setFont(hintFont);
        p.setPen(Palette::textTertiary());
        p.drawText(QRectF(right - hintWidth, 0, hintWidth, height()), Qt::AlignVCenter | Qt::AlignRight, hint);
        right -= hintWidth + gap;
    }

    const double left = padX + tileSize + gap;
    const double textWidth = std::max(0.0, right - left);
    const double block =
        nameMetrics.height() + lineGap + smallMetrics.height() + (snippet_ ? lineGap + smallMetrics.height() : 0);
    // Centres the text block as a whole, so a row without a snippet has its two lines in the
    // middle.
    double y = (height() - block) / 2;

    p.setFont(nameFont);
    p.setPen(Palette::text());
    // Drawing at a point sets the baseline, hence the ascent added to the line's top. Cutting in
    // the middle keeps the file's extension readable.
    p.drawText(QPointF(left, y + nameMetrics.ascent()), nameMetrics.elidedText(nameText(), Qt::ElideMiddle, textWidth));
    y += nameMetrics.height() + lineGap;

    if (snippet_) {
        p.setPen(Palette::textSecondary());
        paintSnippet(p, *snippet_, QPointF(left, y + smallMetrics.ascent()), textWidth, small, smallBold);
        y += smallMetrics.height() + lineGap;
    }

    QColor metaColor = selected_ ? Palette::text() : Palette::textTertiary();
    if (selected_) metaColor.setAlphaF(0.75f);
    p.setFont(small);
    p.setPen(metaColor);
    p.drawText(QPointF(left, y + smallMetrics.ascent()),
               smallMetrics.elidedText(metaText(), Qt::ElideRight, textWidth));
}

void ResultRow::mousePressEvent(QMouseEvent* event) {
    // Emitted on the press, not the release, so selection follows at once. Other buttons leave it
    // alone.
    if (event->button() == Qt::LeftButton) emit clicked(hitID());
    QWidget::mousePressEvent(event);
}

void ResultRow::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers an ordinary press before the double click, so clicked() has already gone out.
    // The base handler is not called, as it would run mousePressEvent() and emit it again.
    if (event->button() == Qt::LeftButton) emit doubleClicked(hitID());
}

void ResultRow::contextMenuEvent(QContextMenuEvent* event) {
    emit contextMenuRequested(hitID(), event->globalPos());
}

}  // namespace qxapp
