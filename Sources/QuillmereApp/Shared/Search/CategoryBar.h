// A row of chips, one per result section with its number of hits, that jumps to a section.
// The chip of the section holding the selected hit is drawn in the accent container colours.
// With fewer than two sections the bar hides and takes no room. Chips keep their natural
// width: when they do not fit, the row scrolls sideways (wheel or drag of the touchpad), with
// no scroll bar, and the current chip is scrolled into view.
//
//   auto* bar = new qxapp::CategoryBar(model);
//   connect(bar, &CategoryBar::jump, view, &View::jumpToSection);
//
// Follows the model by itself. Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/Shared/Search/SectionButton.h"

#include <QWidget>

class QHBoxLayout;
class QScrollArea;

namespace qxapp {

class CategoryChip final : public SectionButton {
    Q_OBJECT

public:
    CategoryChip(const QuickSearchModel::ResultSection& section, bool current, QWidget* parent = nullptr);
    bool isCurrent() const { return current_; }
    void setCurrent(bool current);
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
    QScrollArea* scroller() const { return scroll_; }

signals:
    void jump(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void markCurrent();

    QuickSearchModel& model_;
    QScrollArea* scroll_;
    QWidget* strip_;
    QHBoxLayout* row_;
};

}  // namespace qxapp
