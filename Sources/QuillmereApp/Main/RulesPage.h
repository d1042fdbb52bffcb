// The "Regole" page: the stored rules as phrases ("Le fatture e ricevute vanno in
// Documenti/Fatture/{anno}"), each switched on or off or deleted, and a phrase editor that
// adds destination rules. Rules are saved and deleted through the app model. A folder
// template that is empty, starts at the file-system root or climbs out with ".." is refused
// with a sentence under the editor, and never stored.
//
//   auto* page = new qxapp::RulesPage(model);
//
// Main thread only.
#pragma once

#include "QXCore/Vocabulary.h"
#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace qxapp {

class AppModel;
class PillButton;
class RuleRow;
class TextLabel;

class RulesPage : public QWidget {
    Q_OBJECT

public:
    explicit RulesPage(AppModel& app, QWidget* parent = nullptr);

    // The category the editor offers, in order: invoices, documents, photos, screenshots.
    static const std::vector<qx::FileCategory>& offeredCategories();

    // Builds and saves a rule from the editor; false, with the reason shown, when refused.
    bool addRule();

    QComboBox* categoryPicker() const { return category_; }
    QLineEdit* templateField() const { return template_; }
    PillButton* addButton() const { return add_; }
    const std::vector<RuleRow*>& rows() const { return rows_; }
    const std::optional<QString>& message() const { return message_; }
    bool showsNoRulesNote() const;
    const TextLabel* caption() const { return caption_; }

private:
    void follow();
    void save(const qx::RuleRecord& rule);
    void setMessage(const std::optional<QString>& message);

    AppModel& app_;
    QVBoxLayout* list_;
    std::vector<RuleRow*> rows_;
    TextLabel* noRules_;
    QComboBox* category_;
    QLineEdit* template_;
    PillButton* add_;
    TextLabel* messageLabel_;
    std::optional<QString> message_;
    TextLabel* caption_;
};

}  // namespace qxapp
