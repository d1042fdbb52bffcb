// One search folder on the folders page: its icon, its name over its path (home as "~"), the
// files counted in it ("1.234 file capiti", digits of equal width) or "Non trovata", and
// "Togli". Not the first-run choice of a folder (Onboarding's FolderRow), which is a checkbox.
//
//   auto* row = new qxapp::SearchFolderRow(path, count);   // no count: the folder is missing
//   connect(row->removeButton(), &PillButton::clicked, page, [=] { remove(path); });
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace qxapp {

class PillButton;

class SearchFolderRow final : public QWidget {
    Q_OBJECT

public:
    SearchFolderRow(const QString& path, std::optional<int64_t> count, QWidget* parent = nullptr);

    PillButton* removeButton() const { return remove_; }
    const QString& path() const { return path_; }
    const QString& status() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QString status_;
    PillButton* remove_;
};

}  // namespace qxapp
