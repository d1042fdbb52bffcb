// A layout that fills rows left to right in order and starts a new row before the first item
// that would cross the right edge; items of a row share their top edge, and an item wider
// than the whole width gets a row of its own at its full width. `spacing` is the gap between
// two items of a row and between two rows. Sizing and placing follow the same rule, so the
// height for a width is exactly the height of the rows placed at that width. Without a width
// to go by (sizeHint) the rows wrap at 400 px.
//
//   auto* tags = new qxapp::FlowLayout(6);
//   for (const auto& reason : record.reasons) tags->addWidget(tag(reason));
//
// Main thread only.
#pragma once

#include <QLayout>
#include <QList>

namespace qxapp {

class FlowLayout : public QLayout {
public:
    static constexpr int defaultWidth = 400;

    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int spacing() const override { return gap_; }
    void setSpacing(int spacing) override { gap_ = spacing; }

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places (when `place`) the items in `rect` and returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int gap_;
};

}  // namespace qxapp
