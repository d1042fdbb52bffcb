// The "Dove cerco" page: the search folders, whose documents and images are read for search,
// each with the number of library files under it (or "Non trovata"), a button that removes
// it, and "Aggiungi cartella…". Every change of the list is written to the settings at once
// and reported to the app model, which brings indexing up to date. The page never touches
// the folders' contents.
//
//   auto* page = new qxapp::FoldersPage(model);                  // real folder chooser
//   auto* tested = new qxapp::FoldersPage(model, fakeDialogs);
//
// Counts are made when the page is shown and again whenever the library's total changes
// while it is shown. Main thread only.
#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace qxapp {

class AppModel;
class DialogService;
class PillButton;

class FoldersPage : public QWidget {
    Q_OBJECT

public:
    explicit FoldersPage(AppModel& app, QWidget* parent = nullptr);
    FoldersPage(AppModel& app, DialogService& dialogs, QWidget* parent = nullptr);

    // "1.234 file capiti".
    static QString countText(int64_t count);
    // The path with the home folder written "~" (only a whole leading component).
    static QString shownPath(const QString& path, const QString& home);

    void add();
    void remove(const QString& path);
    void count();

    const QHash<QString, int64_t>& counts() const { return counts_; }
    PillButton* addButton() const { return add_; }
    // The shown rows' paths, in order.
    QStringList shownPaths() const;
    // The text in a row's count place ("3 file capiti" or "Non trovata").
    QString rowStatus(const QString& path) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    AppModel& app_;
    DialogService& dialogs_;
    QHash<QString, int64_t> counts_;
    PillButton* add_;
    QVBoxLayout* rowsLayout_;
    std::vector<QWidget*> rows_;
};

}  // namespace qxapp
