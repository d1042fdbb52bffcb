/*
 * Shows the result sections as a sideways-scrolling row of chips that measure and paint
 * themselves. When the hits change, the bar deletes its chips, makes new ones and marks the
 * current one; when only the selection or the collapsed sections change, it keeps the chips and
 * just marks them again. A click emits jump with the section's title and leaves the selection to
 * whoever listens. The chip's size hint and its painting add up the same paddings, so a change to
 * one needs the same change in the other.
 */
#include "QuillmereApp/Shared/Search/CategoryBar.h"

#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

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
    // Makes Qt repaint the chip when the pointer enters or leaves, which the underMouse() fill
    // depends on.
    setAttribute(Qt::WA_Hover);
    setToolTip(QStringLiteral("Vai a %1").arg(title()));
}

QString CategoryChip::label(const QString& title) {
    // Only the drawn label is shortened. title() stays whole, and the tooltip, jump and the
    // matching in markCurrent() use that.
    return title == QuickSearchModel::bestMatch ? QStringLiteral("Migliore") : title;
}

void CategoryChip::setCurrent(bool current) {
    // markCurrent() calls this on every chip, so unchanged ones skip the repaint.
    if (current == current_) return;
    current_ = current;
    update();
}

QSize CategoryChip::sizeHint() const {
    const QFontMetrics text(Typography::bodyMedium());
    const QFontMetrics count(Typography::footnoteSemibold());
    // The fixed parts come to 61 pixels: 12 and 12 of padding, 13 for the symbol, two gaps of 6,
    // and 12 for the badge around the count.
    const int width = padX + symbolSize + spacing + text.horizontalAdvance(label(title())) + spacing +
                      int(std::ceil(TabularText::width(Typography::footnoteSemibold(), countText(hitCount())))) + 12 +
                      padX;
    return {width, std::max(text.height(), count.height() + 2) + 2 * padY};
}

void CategoryChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    // Half the height as radius makes the ends full half circles: a chip 30 high has a box of 29
    // and a radius of 14.5.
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
    // The extra pixel keeps a rounded text width from cutting the last letter.
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += textWidth + spacing;

    const QFont countFont = Typography::footnoteSemibold();
    const QFontMetricsF countMetrics(countFont);
    const QString count = countText(hitCount());
    const QRectF badge(x, mid - (countMetrics.height() + 2) / 2, TabularText::width(countFont, count) + 12,
                       countMetrics.height() + 2);
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    QColor badgeFill = Palette::text();
    badgeFill.setAlphaF(0.08f);
    p.fillPath(badgeShape, badgeFill);
    p.setFont(countFont);
    TabularText::draw(p, badge, Qt::AlignCenter, count);
}

CategoryBar::CategoryBar(QuickSearchModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // Wheel events arrive at the viewport, not at the scroll area, so the filter has to sit there.
    scroll_->viewport()->installEventFilter(this);
    strip_ = new QWidget(scroll_);
    strip_->setAutoFillBackground(false);
    row_ = new QHBoxLayout(strip_);
    row_->setContentsMargins(16, 8, 16, 8);
    row_->setSpacing(8);
    // Holds the strip to at least the width its chips need, so a long row overflows and scrolls
    // instead of being squeezed.
    row_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // The stretch takes the spare width and keeps the chips to the left; rebuild() inserts them in
    // front of it.
    row_->addStretch(1);
    scroll_->setWidget(strip_);
    outer->addWidget(scroll_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&model_, &QuickSearchModel::hitsChanged, this, &CategoryBar::rebuild);
    connect(&model_, &QuickSearchModel::selectionChanged, this, &CategoryBar::markCurrent);
    connect(&model_, &QuickSearchModel::collapsedChanged, this, &CategoryBar::markCurrent);
    rebuild();
}

QList<CategoryChip*> CategoryBar::chips() const {
    return strip_->findChildren<CategoryChip*>(Qt::FindDirectChildrenOnly);
}

void CategoryBar::rebuild() {
    // Deleted at once rather than later, because chips() searches the strip's children and
    // markCurrent() below must find only the new ones. The loop walks a separate list, so the
    // deletions do not disturb it.
    for (CategoryChip* chip : chips()) delete chip;
    const auto sections = model_.sections();
    setVisible(sections.size() >= 2);
    if (sections.size() < 2) return;
    int position = 0;
    int tallest = 0;
    for (const auto& section : sections) {
        auto* chip = new CategoryChip(section, false, strip_);
        // The title is copied into the lambda, since the section list is gone when this method
        // returns.
        connect(chip, &QAbstractButton::clicked, this, [this, title = section.title] { emit jump(title); });
        row_->insertWidget(position++, chip);
        tallest = std::max(tallest, chip->sizeHint().height());
    }
    // The tallest chip plus the row's margins of 8 above and below: chips 33 high give a bar of
    // 49.
    setFixedHeight(tallest + row_->contentsMargins().top() + row_->contentsMargins().bottom());
    markCurrent();
}

void CategoryBar::markCurrent() {
    const auto selected = model_.selected();
    const auto sections = model_.sections();
    for (CategoryChip* chip : chips()) {
        bool current = false;
        for (const auto& section : sections) {
            // With nothing selected each chip ends up unmarked. A selected hit that sits in two
            // sections marks both chips.
            if (section.title != chip->title() || !selected) continue;
            current = std::any_of(section.hits.begin(), section.hits.end(),
                                  [&](const qx::SearchHit& h) { return h.id() == selected->id(); });
        }
        chip->setCurrent(current);
        // The 16 pixels match the strip's side margin, so the first chip scrolls back to the very
        // start.
        if (current && isVisible()) scroll_->ensureWidgetVisible(chip, 16, 0);
    }
}

// A vertical wheel scrolls the row sideways: the chips have no other way to move.
bool CategoryBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Pixel deltas, as touchpads send them, are used as they are; a usual wheel notch of 120
        // becomes 30 pixels.
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        // The larger axis wins, so a sideways swipe works too; a tie goes to the vertical.
        const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = scroll_->horizontalScrollBar();
        // Subtracted because a wheel turned towards the user gives a negative delta, which then
        // moves the row on to later chips. The scroll bar keeps the value within its range.
        bar->setValue(bar->value() - step);
        // The event is consumed even at either end of the row, so the page around it does not
        // scroll.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qxapp
