// The settings' on/off control: the title on the left, a capsule switch on the right (the
// accent colour when on). A QCheckBox underneath, so it toggles, clicks and reads the same.
//
//   auto* practice = new qxapp::ToggleSwitch(QStringLiteral("Modalità prova"));
//   connect(practice, &QCheckBox::toggled, this, [](bool on) { ... });
//
// Main thread only.
#pragma once

#include <QCheckBox>

namespace qxapp {

class ToggleSwitch : public QCheckBox {
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QRect textRect(int width) const;
};

}  // namespace qxapp
