// A thin linear progress bar: a rounded track in the neutral fill and the done part in the
// accent colour. The value is clamped to 0...total, and a total below 1 counts as 1, so
// neither a count past the end nor an empty total breaks it.
//
//   auto* bar = new qxapp::ProgressLine;
//   bar->setProgress(done, total);   // 40 of 340
//   bar->setFraction(0.42);
//
// Main thread only.
#pragma once

#include <QWidget>

namespace qxapp {

class ProgressLine : public QWidget {
    Q_OBJECT

public:
    explicit ProgressLine(QWidget* parent = nullptr);

    void setProgress(double done, double total);
    void setFraction(double fraction) { setProgress(fraction, 1); }
    // Between 0 and 1; 0 for anything that is not a number.
    double fraction() const { return fraction_; }

    static double clampedFraction(double done, double total);

    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

}  // namespace qxapp
