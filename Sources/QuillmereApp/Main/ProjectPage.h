// The files of one project, newest first, read from the library each time the page is drawn
// anew: when shown, when the app model's projects change and after "Togli dal progetto".
//
//   auto* page = new qxapp::ProjectPage(app, projectID);   // the shell shows it for project(id)
//
// A row's context menu offers "Apri", "Mostra nella cartella" and "Togli dal progetto"; a
// click selects, ↑ and ↓ move the selection, a double click or Return opens the file. The rows
// are the shared result list, without sections. Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class QMenu;
class QStackedWidget;

namespace qxapp {

class AppModel;
class PageHeader;
class ResultList;
class ResultListModel;

class ProjectPage final : public QWidget {
    Q_OBJECT

public:
    ProjectPage(AppModel& app, int64_t projectID, QWidget* parent = nullptr);

    int64_t projectID() const { return projectID_; }
    const std::vector<qx::FileRecord>& files() const { return files_; }
    PageHeader* header() const { return header_; }
    ResultList* list() const { return list_; }
    ResultListModel& rows() const { return *rows_; }
    bool showsEmptyState() const;
    std::optional<int64_t> selection() const;

    // The first file, in list order, whose id (or -1) is in `ids`.
    std::optional<qx::FileRecord> file(const std::set<int64_t>& ids) const;
    // The context menu for the rows with these ids (empty when none matches); owned by the caller.
    QMenu* contextMenu(const std::set<int64_t>& ids, QWidget* parent);
    void removeFromProject(const qx::FileRecord& record);
    void reload();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void select(std::optional<int64_t> id);

    AppModel& app_;
    int64_t projectID_;
    std::vector<qx::FileRecord> files_;
    PageHeader* header_;
    QStackedWidget* content_;
    QWidget* empty_;
    ResultListModel* rows_;
    ResultList* list_;
};

}  // namespace qxapp
