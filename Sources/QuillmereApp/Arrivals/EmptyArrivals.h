// What the arrivals queue shows in place of a card when no proposal waits: everything is in
// order, proposals are on their way, the model that reads files is missing (with the button
// that downloads it), or how far that download has gone. Follows the app model's model state
// and indexing progress; keeps no state of its own.
//
//   layout->addWidget(new qxapp::EmptyArrivals(model));
//
// Main thread only.
#pragma once

#include "QuillmereApp/Model/ModelState.h"

#include <QWidget>

class QLabel;

namespace qxapp {

class AppModel;
class HintedPillButton;
class PillButton;
class ProgressLine;
class TextLabel;

class EmptyArrivals : public QWidget {
    Q_OBJECT

public:
    explicit EmptyArrivals(AppModel& app, QWidget* parent = nullptr);

    const TextLabel* titleLabel() const { return title_; }
    const TextLabel* detailLabel() const { return detail_; }
    PillButton* downloadButton() const { return download_; }

private:
    void follow();

    AppModel& app_;
    QLabel* symbol_;
    TextLabel* title_;
    TextLabel* detail_;
    TextLabel* failure_;
    PillButton* download_;
    ProgressLine* bar_;
    TextLabel* progress_;
};

}  // namespace qxapp
