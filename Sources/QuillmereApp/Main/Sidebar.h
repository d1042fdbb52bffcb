// The main window's left column: the pages ("Cerca", "Arrivi" while organising is on,
// "Cronologia", "Regole", "Dove cerco") with their count badges, the user's projects with
// their colour dots, a field to add a project, and a footer with the indexing progress and
// the number of files in the library. Choosing a row changes section(), which the main
// window follows. Everything shown follows the app model and the settings as they change.
//
//   auto* sidebar = new qxapp::Sidebar(model);
//   connect(sidebar, &qxapp::Sidebar::sectionChanged, window, &MainWindow::show);
//
// Main thread only.
#pragma once

#include "QuillmereApp/Main/Section.h"

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QToolButton;

namespace qxapp {

class AppModel;
class KeyActions;
class ProgressLine;
class TextLabel;

class Sidebar : public QWidget {
    Q_OBJECT

public:
    // One row as shown: a page, a project or the section header.
    struct Row {
        QString title;
        QString symbol;                  // empty for projects and the header
        int badge = 0;                   // 0: no badge
        std::optional<Section> section;  // none for the header
        QColor dot;                      // projects only
        QString toolTip;
    };

    explicit Sidebar(AppModel& app, QWidget* parent = nullptr);

    std::optional<Section> section() const { return section_; }
    void setSection(const std::optional<Section>& section);

    std::vector<Row> rows() const;
    // "plus": shows the new-project field (once).
    void beginNewProject();
    bool isAddingProject() const { return addingProject_; }
    QLineEdit* newProjectField() const { return field_; }
    QToolButton* addProjectButton() const { return plus_; }
    // The footer's texts: the file count line, and the indexing title and counts (empty
    // while no indexing runs).
    QString footerText() const;
    QString indexingTitle() const;
    QString indexingCounts() const;

    // "Tutto su questo computer · 1.234 file".
    static QString filesLine(int totalFiles);

signals:
    void sectionChanged(const std::optional<qxapp::Section>& section);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateFooter();
    void commitNewProject();
    void cancelNewProject();
    void selectCurrent();

    AppModel& app_;
    std::optional<Section> section_ = Section{Section::Kind::search};
    QString newProject_;
    bool addingProject_ = false;
    bool rebuilding_ = false;

    QListWidget* list_;
    QToolButton* plus_ = nullptr;
    QLineEdit* field_ = nullptr;
    KeyActions* fieldKeys_;  // the new project's field: Escape gives up
    QWidget* indexingBlock_;
    TextLabel* indexingTitle_;
    ProgressLine* indexingBar_;
    TextLabel* indexingCounts_;
    TextLabel* files_;
};

}  // namespace qxapp
