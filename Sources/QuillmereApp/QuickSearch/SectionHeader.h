// The collapsible header of one result section in the quick-search panel: a chevron (down
// while open, right while collapsed), the section's symbol, its title and its number of hits.
// It lies on the panel's surface, so rows scrolling under it do not show through.
//
//   auto* header = new qxapp::SectionHeader(section, collapsed);
//   connect(header, &QAbstractButton::clicked, model, [=] { model->toggleSection(section.title); });
//
// Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QAbstractButton>

namespace qxapp {

class SectionHeader final : public QAbstractButton {
    Q_OBJECT

public:
    SectionHeader(const QuickSearchModel::ResultSection& section, bool collapsed, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isCollapsed() const { return collapsed_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString symbol_;
    int count_;
    bool collapsed_;
};

}  // namespace qxapp
