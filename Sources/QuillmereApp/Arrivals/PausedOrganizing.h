// The arrivals queue while organising is switched off: how many files the library has read
// for search, that proposals are paused, and a button that asks for the quick-search panel
// (the "openQuickSearch" notification). The same layout in both forms of the queue.
//
//   layout->addWidget(new qxapp::PausedOrganizing(model, /*compact*/ true));
//
// Main thread only.
#pragma once

#include <QWidget>

namespace qxapp {

class AppModel;
class HintedPillButton;
class ModelNotice;
class TextLabel;

class PausedOrganizing : public QWidget {
    Q_OBJECT

public:
    PausedOrganizing(AppModel& app, bool compact, QWidget* parent = nullptr);

    // "12.345 file letti per la ricerca. Le proposte di nome e cartella sono in pausa."
    static QString summary(int totalFiles);

    HintedPillButton* searchButton() const { return search_; }
    const TextLabel* summaryLabel() const { return summary_; }
    ModelNotice* modelNotice() const { return notice_; }

private:
    AppModel& app_;
    HintedPillButton* search_;
    TextLabel* summary_;
    ModelNotice* notice_;
};

}  // namespace qxapp
