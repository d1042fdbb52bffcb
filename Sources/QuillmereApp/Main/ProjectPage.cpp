/*
 * Shows the files of one project as a result list, or an empty state when there are none. reload()
 * is the one place that fills the page: it runs at construction, when projects or settings change,
 * and after a file is removed. It keeps the records in files_, and since the list's signals carry
 * only ids, file() turns them back into records from there. The selection lives in rows_.
 */
#include "QuillmereApp/Main/ProjectPage.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/FileMenu.h"
#include "QuillmereApp/Shared/Search/EmptyState.h"
#include "QuillmereApp/Shared/Search/ResultList.h"

#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qxapp {

ProjectPage::ProjectPage(AppModel& app, int64_t projectID, QWidget* parent)
    : QWidget(parent), app_(app), projectID_(projectID) {
    setFocusPolicy(Qt::StrongFocus);
    Palette::repaintOnChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new PageHeader(QString(), QString(), this);
    column->addWidget(header_);
    content_ = new QStackedWidget(this);
    empty_ = new EmptyState(QStringLiteral("folder.badge.plus"), QStringLiteral("Nessun file nel progetto"),
                            QStringLiteral("Cerca un file, tasto destro, «Aggiungi al progetto»."), content_);
    content_->addWidget(empty_);
    rows_ = new ResultListModel(this);
    list_ = new ResultList(*rows_, ResultList::Keys::own, content_);
    content_->addWidget(list_);
    column->addWidget(content_, 1);
    // The page hands the keyboard to its list.
    setFocusProxy(list_);
    connect(list_, &ResultList::selectRequested, this, [this](int64_t id) { select(id); });
    connect(list_, &ResultList::activated, this, [this](int64_t id) {
        // An id that is no longer in files_ is ignored.
        if (auto f = file({id})) app_.open(*f);
    });
    connect(list_, &ResultList::revealRequested, this, [this](int64_t id) {
        if (auto f = file({id})) app_.reveal(*f);
    });
    connect(list_, &ResultList::contextMenuRequested, this,
            [this](int64_t id, const QPoint& at) { FileMenu::popUp(contextMenu({id}, this), at); });
    connect(&app_, &AppModel::projectsChanged, this, &ProjectPage::reload);
    // The list's root folder comes from the settings, so a change there has to rebuild the rows.
    connect(&app_.settings(), &AppSettings::settingChanged, this, &ProjectPage::reload);
    // Comes last because reload() uses the header, the stack, the row model and the list.
    reload();
}

bool ProjectPage::showsEmptyState() const {
    return content_->currentWidget() == empty_;
}

std::optional<int64_t> ProjectPage::selection() const {
    return rows_->selection();
}

void ProjectPage::reload() {
    // Stays as the title when no project has this id.
    QString title = QStringLiteral("Progetto");
    for (const auto& project : app_.projects()) {
        if (project.id == projectID_) {
            title = Fmt::name(project.name);
            break;
        }
    }
    files_ = app_.files(projectID_);
    header_->setTitle(title);
    header_->setSubtitle(QStringLiteral("%1 file · aggiungili dalla ricerca con il tasto destro").arg(files_.size()));

    std::vector<qx::SearchHit> hits;
    hits.reserve(files_.size());
    // The list model takes search hits, so each record is wrapped in one, with 0 as its second
    // value.
    for (const auto& record : files_) hits.push_back(qx::SearchHit{record, 0});
    ResultListModel::Options options;
    options.root = app_.settings().organizedRoot();
    // The new rows must be in place before the selection is checked, because rowOf() looks the id
    // up among them.
    rows_->setHits(hits, options);
    // A selection whose file left the project goes with it.
    if (auto id = rows_->selection(); id && rows_->rowOf(*id) < 0) rows_->setSelection(std::nullopt);
    // The cast gives both branches a common type, since the two widgets are of different classes.
    content_->setCurrentWidget(files_.empty() ? empty_ : static_cast<QWidget*>(list_));
}

void ProjectPage::select(std::optional<int64_t> id) {
    rows_->setSelection(id);
}
// Returns the first match in the order of files_, not of the set: with ids {4, 9} and files 9 then
// 4, it is file 9. A record without an id is compared as -1.
std::optional<qx::FileRecord> ProjectPage::file(const std::set<int64_t>& ids) const {
    for (const auto& record : files_) {
        if (ids.count(record.id.value_or(-1))) return record;
    }
    return std::nullopt;
}

// If the file is no longer in the project the caller gets an empty menu, not null. The action
// holds a copy of the record, because a reload() while the menu is open replaces files_.
QMenu* ProjectPage::contextMenu(const std::set<int64_t>& ids, QWidget* parent) {
    const auto found = file(ids);
    if (!found) return new QMenu(parent);
    const qx::FileRecord record = *found;
    QMenu* menu = FileMenu::make(app_, record, parent);
    menu->addAction(QStringLiteral("Togli dal progetto"), this, [this, record] { removeFromProject(record); });
    return menu;
}

// Assigning no project takes the file out of this one. A record without an id is left alone, and
// the reload() here updates the page without waiting for a signal.
void ProjectPage::removeFromProject(const qx::FileRecord& record) {
    if (!record.id) return;
    app_.assign(record, std::nullopt);
    reload();
}

void ProjectPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::surface());
}

}  // namespace qxapp
