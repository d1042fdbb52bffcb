// What the section header and the category chip have in common: a button that stands for one
// result section. It keeps the section's title, symbol and number of hits, reads to a screen
// reader as "<title>, <n> risultati", shows the pointing hand, leaves the keyboard focus where
// it is (the search field keeps it) and repaints when the colour scheme changes. Subclasses
// draw it and size it.
//
//   class SectionHeader final : public SectionButton { ... };
//
// Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QAbstractButton>

namespace qxapp {

class SectionButton : public QAbstractButton {
    Q_OBJECT

public:
    const QString& title() const { return title_; }
    const QString& symbol() const { return symbol_; }
    int hitCount() const { return hitCount_; }

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    SectionButton(const QuickSearchModel::ResultSection& section, QWidget* parent);

private:
    QString title_;
    QString symbol_;
    int hitCount_;
};

}  // namespace qxapp
