// The checkbox "Nascondi file tecnici" bound to the model's hideTechnical, with the number of
// files it hides while that is above 0. A change takes effect without a new search.
//
//   auto* toggle = new qxapp::TechnicalToggle(model);
//
// Follows the model by itself. Main thread only.
#pragma once

#include <QCheckBox>

namespace qxapp {

class QuickSearchModel;

class TechnicalToggle final : public QCheckBox {
    Q_OBJECT

public:
    explicit TechnicalToggle(QuickSearchModel& model, QWidget* parent = nullptr);

private:
    void refresh();

    QuickSearchModel& model_;
};

}  // namespace qxapp
