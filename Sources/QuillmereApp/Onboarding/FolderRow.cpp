/*
 * Paints one folder choice as a checkable row: frame, checkbox, symbol, name with an optional note
 * below, and a summary at the right edge. The constructor copies the texts and sets the first
 * checked state; after that the button base class holds the state and paintEvent() reads it. Sizes
 * are measured with the fonts used for painting, so a change of font or spacing has to be made in
 * both places.
 */
#include "QuillmereApp/Onboarding/FolderRow.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/FolderScanner.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace qxapp {

namespace {
constexpr int padX = 12;
constexpr int box = 18;
constexpr double radius = 16;
}  // namespace

FolderRow::FolderRow(const FolderChoice& choice, QString summary, QWidget* parent)
    : QAbstractButton(parent), id_(choice.id), name_(choice.name), note_(choice.note), summary_(std::move(summary)) {
    setCheckable(true);
    setChecked(choice.selected);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The texts are painted by hand, so assistive tools learn them from here.
    setAccessibleName(summary_.isEmpty() ? name_ : name_ + QStringLiteral(", ") + summary_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Palette::repaintOnChange(this);
}

// Names are compared after roleOf(); one that matches none of the cases gets the plain folder.
QString FolderRow::symbol(const QString& shownName) {
    const QString name = FolderScanner::roleOf(shownName);  // the user folders go by their real names
    if (name == u"Download") return QStringLiteral("arrow.down.circle");
    if (name == u"Scrivania") return QStringLiteral("menubar.dock.rectangle");
    if (name == u"Documenti") return QStringLiteral("doc");
    if (name == u"Immagini") return QStringLiteral("photo");
    if (name == u"iCloud Drive") return QStringLiteral("icloud");
    return QStringLiteral("folder");
}

// A name 20 high and a note 16 high need 20 + 1 + 16 + 16 = 53, unless minimumHeight is larger.
QSize FolderRow::sizeHint() const {
    const int name = QFontMetrics(Typography::bodyMedium()).height();
    const int note = note_.isEmpty() ? 0 : 1 + QFontMetrics(Typography::footnote()).height();
    return {420, std::max(minimumHeight, name + note + 16)};
}

QSize FolderRow::minimumSizeHint() const {
    return {260, sizeHint().height()};
}

void FolderRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the one-pixel outline falls on whole pixels and is not clipped.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, radius, radius);
    if (isChecked()) {
        p.fillPath(shape, Palette::accentContainer());
    } else {
        p.setPen(QPen(Palette::outline(), 1));
        p.drawPath(shape);
    }
    // No brush is set yet, so this strokes the ring and leaves the fill visible.
    if (hasFocus()) {
        p.setPen(QPen(Palette::accent(), 2));
        p.drawPath(shape);
    }

    const double mid = height() / 2.0;
    double x = padX;
    // The checkbox.
    const QRectF check(x, mid - box / 2.0, box, box);
    p.setPen(QPen(isChecked() ? Palette::accent() : Palette::outline(), 1.5));
    p.setBrush(isChecked() ? Palette::accent() : Qt::transparent);
    p.drawRoundedRect(check, 5, 5);
    if (isChecked()) Symbols::paint(p, check.adjusted(3, 3, -3, -3), QStringLiteral("checkmark"), Palette::onAccent());
    x += box + 10;

    Symbols::paint(p, QRectF(x + 3, mid - 9, 18, 18), symbol(name_), Palette::accent());
    x += 24 + 10;

    const QFontMetricsF summaryMetrics(Typography::footnote());
    const double summaryWidth = summary_.isEmpty() ? 0 : summaryMetrics.horizontalAdvance(summary_);
    // Room for the summary is set aside first. In a row 420 wide with a summary of 60, right is
    // 420 - 12 - 70 = 338; the text starts at 74, leaving 264 for name and note.
    const double right = width() - padX - (summaryWidth > 0 ? summaryWidth + 10 : 0);
    const QFontMetricsF nameMetrics(Typography::bodyMedium());
    // Name, gap and note are centred as one block; the 1 is the gap added to y below.
    const double block = nameMetrics.height() + (note_.isEmpty() ? 0 : 1 + summaryMetrics.height());
    double y = mid - block / 2;
    p.setFont(Typography::bodyMedium());
    p.setPen(Palette::text());
    p.drawText(QPointF(x, y + nameMetrics.ascent()), nameMetrics.elidedText(name_, Qt::ElideRight, right - x));
    y += nameMetrics.height() + 1;
    p.setFont(Typography::footnote());
    p.setPen(Palette::textSecondary());
    if (!note_.isEmpty())
        p.drawText(QPointF(x, y + summaryMetrics.ascent()),
                   summaryMetrics.elidedText(note_, Qt::ElideRight, right - x));
    // Drawn in full, unlike the name and note, which are elided to make way for it.
    if (summaryWidth > 0)
        p.drawText(QRectF(width() - padX - summaryWidth, 0, summaryWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                   summary_);
}

}  // namespace qxapp
