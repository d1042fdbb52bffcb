// Says, wherever the app shows its state, that the model which reads files is not there and
// what waits for it, with the button that downloads it; while the download runs, how far it
// has gone; after a failure, the failure's own words above the button. Hidden while the
// models are ready. Follows the app model; keeps no state of its own.
//
//   column->insertWidget(0, new qxapp::ModelNotice(model, qxapp::ModelNotice::Shape::column));
//
// Main thread only.
#pragma once

#include "QuillmereApp/Model/ModelState.h"

#include <QWidget>

#include <cstdint>

namespace qxapp {

class AppModel;
class PillButton;
class ProgressLine;
class TextLabel;

class ModelNotice : public QWidget {
    Q_OBJECT

public:
    // row: the texts with the button beside them (a page's width); column: the button below
    // (a narrow panel). The widget's own contents margins surround the tinted card.
    enum class Shape { row, column };
    explicit ModelNotice(AppModel& app, Shape shape = Shape::row, QWidget* parent = nullptr);

    // What waits for the model, as the user reads it; organising adds the proposals.
    static QString waitingText(bool organizing);
    // One line for places with no room (the tray tooltip): empty while the models are ready.
    static QString shortText(const ModelState& state);
    // "Scarico il modello: 550 MB di 1,1 GB"; the bytes done are the fraction of the total,
    // cut to whole bytes, and stay within 0 and the total whatever the fraction holds.
    static QString progressText(double fraction, int64_t totalBytes);

    const TextLabel* titleLabel() const { return title_; }
    const TextLabel* detailLabel() const { return detail_; }
    const TextLabel* failureLabel() const { return failure_; }
    const TextLabel* progressLabel() const { return progress_; }
    PillButton* downloadButton() const { return download_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    AppModel& app_;
    TextLabel* title_;
    TextLabel* detail_;
    TextLabel* failure_;
    PillButton* download_;
    ProgressLine* bar_;
    TextLabel* progress_;
};

}  // namespace qxapp
