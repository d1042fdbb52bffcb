// A capsule chip for one understood search filter. Active: the label and an "xmark" in the
// category's colours; removed (switched off by the user): the label and a "plus" in the
// secondary text colour on the neutral fill, with a 1 px outline. A click emits clicked();
// the owner switches the filter and calls setRemoved().
//
//   auto* pill = new qxapp::FilterPill(QStringLiteral("aprile 2024"), qx::FileCategory::documents);
//   connect(pill, &QAbstractButton::clicked, model, [=] { model->toggle(filter); });
//
// Main thread only.
#pragma once

#include "QXCore/Vocabulary.h"

#include <QAbstractButton>

namespace qxapp {

class FilterPill : public QAbstractButton {
    Q_OBJECT

public:
    FilterPill(const QString& label, qx::FileCategory category, bool removed = false, QWidget* parent = nullptr);

    void setRemoved(bool removed);
    bool isRemoved() const { return removed_; }
    qx::FileCategory category() const { return category_; }

    // "Togli il filtro …" while active, "Rimetti il filtro …" while removed.
    static QString accessibleLabel(const QString& label, bool removed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qx::FileCategory category_;
    bool removed_;
};

}  // namespace qxapp
