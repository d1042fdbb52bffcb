/*
 * Builds a card from a toast once, in the constructor, and paints the card's shadow, body and edge
 * beneath the child widgets. The layout's margins and the painted card both start from the same
 * transparent margin, so the contents and the background line up only while both use it. An undo
 * button exists only for a toast with a batch, and its click runs the callback given at
 * construction.
 */
#include "QuillmereApp/Arrivals/ToastView.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Design/Controls/AppIconView.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qxapp {

ToastView::ToastView(const Toast& toast, std::function<void()> undo, QWidget* parent) : QWidget(parent), toast_(toast) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(width);
    auto* row = new QHBoxLayout(this);
    // The first 20 px of each margin lie outside the painted card, so the contents start 34 px
    // from the widget's sides but 14 px from the card's.
    row->setContentsMargins(margin + 14, margin + 12, margin + 14, margin + 12);
    row->setSpacing(10);
    row->addWidget(new AppIconView(32), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new TextLabel(toast.title, Typography::qx(15, QFont::DemiBold), Palette::Role::text);
    auto* detail = new TextLabel(Fmt::name(toast.detail), Typography::footnote(), Palette::Role::textSecondary);
    detail->setMaxLines(1);
    detail->setElideMode(Qt::ElideMiddle);
    // With its width hint ignored, a long detail cannot push against the fixed card width; it
    // takes what the row leaves and is cut in the middle.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);

    // Without a batch undo_ stays null, so callers of undoButton() must test it.
    if (toast.batch) {
        undo_ = new PillButton(QStringLiteral("Annulla"), PillButton::Kind::tonal, 32);
        undo_->setFocusPolicy(Qt::NoFocus);
        row->addWidget(undo_, 0, Qt::AlignVCenter);
        // The lambda owns the callback from here on; an empty one makes the click do nothing.
        connect(undo_, &PillButton::clicked, this, [undo = std::move(undo)] {
            if (undo) undo();
        });
    }
    setAccessibleName(toast.title + QStringLiteral(". ") + toast.detail);
    Palette::repaintOnChange(this);
}

void ToastView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    // A soft shadow, 6 px down, fading over 16 px.
    for (int i = 16; i >= 1; i -= 2) {
        QPainterPath spread;
        // Each layer grows by i / 2 on every side and in radius. Overlapping layers add up towards
        // the card: alpha is 1 at i = 14 and 5 at i = 2.
        spread.addRoundedRect(card.adjusted(-i / 2.0, -i / 2.0 + 6, i / 2.0, i / 2.0 + 6), 20 + i / 2.0, 20 + i / 2.0);
        p.fillPath(spread, QColor(0, 0, 0, int(0.2 * 255 / 8 * (1.0 - i / 18.0))));
    }
    QPainterPath shape;
    shape.addRoundedRect(card, 20, 20);
    p.fillPath(shape, Palette::surface());
    p.setPen(QPen(Palette::outline(), 1));
    p.drawPath(shape);
}

}  // namespace qxapp
