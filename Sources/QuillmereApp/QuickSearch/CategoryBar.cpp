/*
 * Draws one capsule button per result section and rebuilds the whole row whenever the model's
 * hits, selection or collapsed sections change. Chips are not updated in place: each holds the
 * section and highlight it was built with, so a rebuild is how a new count or a moved selection
 * reaches the screen. A click travels the other way, as the jump signal with the section's title,
 * and the bar itself changes nothing in the model.
 */
#include "QuillmereApp/QuickSearch/CategoryBar.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace qxapp {

namespace {
constexpr int padX = 12;
constexpr int padY = 7;
constexpr int spacing = 6;
constexpr int symbolSize = 13;

QString countText(int count) {
    return QString::number(count);
}
}  // namespace

CategoryChip::CategoryChip(const QuickSearchModel::ResultSection& section, bool current, QWidget* parent)
    : SectionButton(section, parent), current_(current) {
    // Makes Qt repaint the chip as the pointer enters and leaves, which the underMouse() test in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    setToolTip(QStringLiteral("Vai a %1").arg(title()));
}

// For display only: the tooltip and the jump signal keep the section's own title.
QString CategoryChip::label(const QString& title) {
    return title == QuickSearchModel::bestMatch ? QStringLiteral("Migliore") : title;
}

// Must add up the same pieces that paintEvent lays out, or the badge runs over the edge. With a 50
// px label and an 8 px count: 12 + 13 + 6 + 50 + 6 + (8 + 12) + 12 = 119.
QSize CategoryChip::sizeHint() const {
    const QFontMetrics text(Typography::bodyMedium());
    const QFontMetrics count(Typography::footnoteSemibold());
    const int width = padX + symbolSize + spacing + text.horizontalAdvance(label(title())) + spacing +
                      count.horizontalAdvance(countText(hitCount())) + 12 + padX;
    return {width, std::max(text.height(), count.height() + 2) + 2 * padY};
}

void CategoryChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the antialiased edge stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QColor fill = Palette::accentContainer();
    if (!current_) {
        fill = Palette::text();
        fill.setAlphaF(underMouse() ? 0.08f : 0.04f);
    }
    p.fillPath(capsule, fill);
    const QColor ink = current_ ? Palette::onAccentContainer() : Palette::text();

    double x = padX;
    const double mid = height() / 2.0;
    Symbols::paint(p, QRectF(x, mid - symbolSize / 2.0, symbolSize, symbolSize), symbol(), ink);
    x += symbolSize + spacing;
    p.setFont(Typography::bodyMedium());
    p.setPen(ink);
    const QString text = label(title());
    const double textWidth = QFontMetricsF(Typography::bodyMedium()).horizontalAdvance(text);
    // The extra pixel is slack for the fractional text width and is not added to x, so the badge
    // keeps its place.
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += textWidth + spacing;

    const QFont countFont = Typography::footnoteSemibold();
    const QFontMetricsF countMetrics(countFont);
    const QString count = countText(hitCount());
    const QRectF badge(x, mid - (countMetrics.height() + 2) / 2, countMetrics.horizontalAdvance(count) + 12,
                       countMetrics.height() + 2);
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    QColor badgeFill = Palette::text();
    badgeFill.setAlphaF(0.08f);
    p.fillPath(badgeShape, badgeFill);
    p.setFont(countFont);
    p.drawText(badge, Qt::AlignCenter, count);
}

CategoryBar::CategoryBar(QuickSearchModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 8, 16, 8);
    row_->setSpacing(8);
    row_->addStretch(1);
    connect(&model_, &QuickSearchModel::hitsChanged, this, &CategoryBar::rebuild);
    connect(&model_, &QuickSearchModel::selectionChanged, this, &CategoryBar::rebuild);
    connect(&model_, &QuickSearchModel::collapsedChanged, this, &CategoryBar::rebuild);
    rebuild();
}

QList<CategoryChip*> CategoryBar::chips() const {
    return findChildren<CategoryChip*>(Qt::FindDirectChildrenOnly);
}

void CategoryBar::rebuild() {
    for (CategoryChip* chip : chips()) delete chip;
    const auto sections = model_.sections();
    // Set before the early return, so a bar that drops to one section is hidden as well as
    // emptied.
    setVisible(sections.size() >= 2);
    if (sections.size() < 2) return;
    const auto selected = model_.selected();
    int position = 0;
    for (const auto& section : sections) {
        // selected() falls back to the first visible hit, so a chip can be current although the
        // user has selected nothing.
        const bool current = selected && std::any_of(section.hits.begin(), section.hits.end(),
                                                     [&](const qx::SearchHit& h) { return h.id() == selected->id(); });
        auto* chip = new CategoryChip(section, current, this);
        // The title is copied into the handler because the sections list is local to this call.
        connect(chip, &QAbstractButton::clicked, this, [this, title = section.title] { emit jump(title); });
        // Inserting from index 0 keeps the chips in section order and ahead of the constructor's
        // stretch, which pushes them to the left.
        row_->insertWidget(position++, chip);
    }
}

}  // namespace qxapp
