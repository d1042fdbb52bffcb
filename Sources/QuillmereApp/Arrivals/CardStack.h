// The arrival card with up to two cards drawn behind it, peeking out below: how many files
// wait. From two files on the stack keeps 14 px below the card, 16 from three.
//
//   auto* stack = new qxapp::CardStack;
//   stack->setCard(card);
//   stack->setWaiting(queue.size());
//
// Main thread only.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace qxapp {

class CardStack final : public QWidget {
    Q_OBJECT

public:
    explicit CardStack(QWidget* parent = nullptr);

    void setCard(QWidget* card);
    void setWaiting(int count);
    int waiting() const { return waiting_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    QWidget* card_ = nullptr;
    int waiting_ = 0;
};

}  // namespace qxapp
