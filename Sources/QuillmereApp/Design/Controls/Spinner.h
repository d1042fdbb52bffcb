// A small indeterminate progress spinner: a turning arc in the secondary text colour. It turns
// only while shown and motion is not reduced; with reduced motion it stands still.
//
//   auto* spinner = new qxapp::Spinner(16);
//
// Main thread only.
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace qxapp {

class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int size = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {size_, size_}; }
    bool isTurning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    QBasicTimer timer_;
};

}  // namespace qxapp
