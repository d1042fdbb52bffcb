/*
 * Paints a section's title line by hand on top of a button base that supplies the title, symbol,
 * count and click. The collapsed state is fixed at construction: ResultList makes a new header
 * when it changes.
 */
#include "QuillmereApp/QuickSearch/SectionHeader.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QFontMetrics>
#include <QPainter>

namespace qxapp {

SectionHeader::SectionHeader(const QuickSearchModel::ResultSection& section, bool collapsed, QWidget* parent)
    : SectionButton(section, parent), collapsed_(collapsed) {
    setAutoFillBackground(false);
    setAccessibleDescription(collapsed_ ? QStringLiteral("chiuso. Mostra i risultati")
                                        : QStringLiteral("aperto. Nasconde i risultati"));
}

QSize SectionHeader::sizeHint() const {
    return {200, QFontMetrics(Typography::bodyMedium()).height() + 12};
}

void SectionHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opaque fill is what hides rows passing beneath when this header is the pinned copy.
    p.fillRect(rect(), Palette::surface());
    const QColor color = Palette::textSecondary();
    double x = 10;
    const double mid = height() / 2.0;
    // The chevron points right, and down while the section is open.
    p.save();
    // Moves the origin to the chevron's centre, so that the quarter turn spins it in place.
    p.translate(x + 5, mid);
    if (!collapsed_) p.rotate(90);
    Symbols::paint(p, QRectF(-5.5, -5.5, 11, 11), QStringLiteral("chevron.right"), color);
    p.restore();
    // From here x steps past each part plus a 6 px gap: the symbol's slot starts at 26, the title
    // at 50 and the count after the title's measured width.
    x += 10 + 6;
    Symbols::paint(p, QRectF(x + 2, mid - 7, 14, 14), symbol(), color);
    x += 18 + 6;
    p.setFont(Typography::bodyMedium());
    p.setPen(color);
    const QFontMetricsF titleMetrics(Typography::bodyMedium());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, title());
    x += titleMetrics.horizontalAdvance(title()) + 6;
    p.setFont(Typography::footnote());
    p.setPen(Palette::textTertiary());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(hitCount()));
}

}  // namespace qxapp
