// A row of chips, one per result section with its number of hits, that jumps to a section.
// The chip of the section holding the selected hit is drawn in the accent container colours.
// With fewer than two sections the bar hides and takes no room.
//
//   auto* bar = new qxapp::CategoryBar(model);
//   connect(bar, &CategoryBar::jump, view, &View::jumpToSection);
//
// Follows the model by itself. Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/QuickSearch/SectionButton.h"

#include <QWidget>

class QHBoxLayout;

namespace qxapp {

class CategoryChip final : public SectionButton {
    Q_OBJECT

public:
    CategoryChip(const QuickSearchModel::ResultSection& section, bool current, QWidget* parent = nullptr);
    bool isCurrent() const { return current_; }
    // The chip's text: "Migliore" stands for the best match.
    static QString label(const QString& title);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool current_;
};

class CategoryBar final : public QWidget {
    Q_OBJECT

public:
    explicit CategoryBar(QuickSearchModel& model, QWidget* parent = nullptr);
    QList<CategoryChip*> chips() const;

signals:
    void jump(const QString& title);

private:
    void rebuild();

    QuickSearchModel& model_;
    QHBoxLayout* row_;
};

}  // namespace qxapp
