// A one-pixel line in the palette's divider colour, across (horizontal) or down (vertical)
// whatever holds it.
//
//   layout->addWidget(new qxapp::Divider(Qt::Horizontal));
//
// Main thread only.
#pragma once

#include <QWidget>

namespace qxapp {

class Divider final : public QWidget {
    Q_OBJECT

public:
    explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qxapp
