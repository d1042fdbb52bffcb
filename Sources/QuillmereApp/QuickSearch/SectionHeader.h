// The collapsible header of one result section in the quick-search panel: a chevron (down
// while open, right while collapsed), the section's symbol, its title and its number of hits.
// It lies on the panel's surface, so rows scrolling under it do not show through.
//
//   auto* header = new qxapp::SectionHeader(section, collapsed);
//   connect(header, &QAbstractButton::clicked, model, [=] { model->toggleSection(section.title); });
//
// Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/SectionButton.h"

namespace qxapp {

class SectionHeader final : public SectionButton {
    Q_OBJECT

public:
    SectionHeader(const QuickSearchModel::ResultSection& section, bool collapsed, QWidget* parent = nullptr);

    bool isCollapsed() const { return collapsed_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool collapsed_;
};

}  // namespace qxapp
