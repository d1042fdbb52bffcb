// One stored rule as a phrase: a switch, "Le" [category] "vanno in" [template], and a trash
// button. Half transparent while the rule is off. The row asks its page to save or delete
// the rule; it never calls the model itself.
//
//   auto* row = new qxapp::RuleRow(rule);
//   connect(row, &qxapp::RuleRow::saveRequested, page, &Page::save);   // a changed copy
//   connect(row, &qxapp::RuleRow::deleteRequested, page, &Page::remove);
//
// Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

class QCheckBox;
class QToolButton;

namespace qxapp {

class RuleRow : public QWidget {
    Q_OBJECT

public:
    explicit RuleRow(const qx::RuleRecord& rule, QWidget* parent = nullptr);

    // "documenti", "foto", "screenshot", "fatture e ricevute", "altri file".
    static QString categoryName(const std::optional<qx::FileCategory>& category);

    const qx::RuleRecord& rule() const { return rule_; }
    QCheckBox* enabledSwitch() const { return switch_; }
    QToolButton* deleteButton() const { return delete_; }
    // Puts the switch back to the stored value (a refused change).
    void showStored();

signals:
    void saveRequested(const qx::RuleRecord& rule);
    void deleteRequested(const qx::RuleRecord& rule);

private:
    qx::RuleRecord rule_;
    QCheckBox* switch_;
    QToolButton* delete_;
};

}  // namespace qxapp
