// A scroll area with no frame and no background of its own: it lies on whatever holds it, and
// its content takes the area's width.
//
//   auto* scroll = new qxapp::ClearScrollArea(page);
//   scroll->setWidget(column);
//
// Main thread only.
#pragma once

#include <QScrollArea>

namespace qxapp {

class ClearScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ClearScrollArea(QWidget* parent = nullptr);
};

}  // namespace qxapp
