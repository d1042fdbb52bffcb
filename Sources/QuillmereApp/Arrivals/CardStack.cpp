/*
 * Draws up to two rounded outlines in the strip that the layout leaves free under the card, so the
 * depth of the stack follows the waiting count. setWaiting() sizes that strip and asks for a
 * repaint; paintEvent() derives both outlines from the card's laid-out geometry.
 */
#include "QuillmereApp/Arrivals/CardStack.h"

#include "QuillmereApp/Arrivals/ArrivalCard.h"
#include "QuillmereApp/Design/Palette.h"

#include <QPainter>
#include <QVBoxLayout>

namespace qxapp {

CardStack::CardStack(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void CardStack::setCard(QWidget* card) {
    card_ = card;
    layout_->addWidget(card);
}

void CardStack::setWaiting(int count) {
    waiting_ = count;
    // 14 px below the stack from two files on; the third card reaches 2 px further.
    layout_->setContentsMargins(0, 0, 0, count >= 3 ? 16 : count >= 2 ? 14 : 0);
    update();
}

void CardStack::paintEvent(QPaintEvent*) {
    if (!card_ || waiting_ < 2) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto drawBehind = [&](double inset, double offset, const QColor& fill) {
        const QRectF r = QRectF(card_->geometry()).adjusted(inset + 0.5, offset + 0.5, -inset - 0.5, offset - 0.5);
        p.setBrush(fill);
        p.setPen(QPen(Palette::outline(), 1));
        p.drawRoundedRect(r, ArrivalCard::cornerRadius, ArrivalCard::cornerRadius);
    };
    // Farthest first, so the nearer outline covers it and the card, a child widget, covers both.
    // For a card ending at y = 200 the outlines end at 215.5 and 207.5.
    if (waiting_ >= 3) drawBehind(16, 16, Palette::fill());
    drawBehind(8, 8, Palette::surfaceAlt());
}

}  // namespace qxapp
