// The files of one project, newest first, read from the library each time the page is drawn
// anew: when shown, when the app model's projects change and after "Togli dal progetto".
//
//   auto* page = new qxapp::ProjectPage(app, projectID);   // the shell shows it for project(id)
//
// A row's context menu offers "Apri", "Mostra nella cartella" and "Togli dal progetto"; a
// double click or Return opens the file. Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class QMenu;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qxapp {

class AppModel;
class PageHeader;
class ResultRow;

class ProjectPage final : public QWidget {
    Q_OBJECT

public:
    ProjectPage(AppModel& app, int64_t projectID, QWidget* parent = nullptr);

    int64_t projectID() const { return projectID_; }
    const std::vector<qx::FileRecord>& files() const { return files_; }
    PageHeader* header() const { return header_; }
    QList<ResultRow*> rows() const;
    bool showsEmptyState() const;
    std::optional<int64_t> selection() const { return selection_; }

    // The first file, in list order, whose id (or -1) is in `ids`.
    std::optional<qx::FileRecord> file(const std::set<int64_t>& ids) const;
    // The context menu for the rows with these ids (empty when none matches); owned by the caller.
    QMenu* contextMenu(const std::set<int64_t>& ids, QWidget* parent);
    void removeFromProject(const qx::FileRecord& record);
    void reload();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void select(std::optional<int64_t> id);

    AppModel& app_;
    int64_t projectID_;
    std::vector<qx::FileRecord> files_;
    std::optional<int64_t> selection_;
    PageHeader* header_;
    QStackedWidget* content_;
    QWidget* empty_;
    QScrollArea* scroll_;
    QWidget* column_;
    QVBoxLayout* list_;
};

}  // namespace qxapp
