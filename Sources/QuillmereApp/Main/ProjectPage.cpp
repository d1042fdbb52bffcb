#include "QuillmereApp/Main/ProjectPage.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Design/Controls/ClearScrollArea.h"
#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/QuickSearch/EmptyState.h"
#include "QuillmereApp/QuickSearch/ResultRow.h"
#include "QuillmereApp/Shared/ClearLayout.h"
#include "QuillmereApp/Shared/FileMenu.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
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
    scroll_ = new ClearScrollArea(content_);
    column_ = new QWidget(scroll_);
    list_ = new QVBoxLayout(column_);
    list_->setContentsMargins(10, 10, 10, 10);
    list_->setSpacing(2);
    list_->addStretch(1);
    scroll_->setWidget(column_);
    content_->addWidget(scroll_);
    column->addWidget(content_, 1);
    connect(&app_, &AppModel::projectsChanged, this, &ProjectPage::reload);
    connect(&app_.settings(), &AppSettings::settingChanged, this, &ProjectPage::reload);
    reload();
}

QList<ResultRow*> ProjectPage::rows() const {
    return column_->findChildren<ResultRow*>(Qt::FindDirectChildrenOnly);
}

bool ProjectPage::showsEmptyState() const {
    return content_->currentWidget() == empty_;
}

void ProjectPage::reload() {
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

    clearLayout(list_, 1);
    const QString root = app_.settings().organizedRoot();
    int position = 0;
    for (const auto& record : files_) {
        const int64_t id = record.id.value_or(-1);
        auto* row = new ResultRow(qx::SearchHit{record, 0}, selection_ == id, root, {}, std::nullopt, column_);
        connect(row, &ResultRow::clicked, this, [this](int64_t clicked) { select(clicked); });
        connect(row, &ResultRow::doubleClicked, this, [this](int64_t clicked) {
            if (auto f = file({clicked})) app_.open(*f);
        });
        connect(row, &ResultRow::contextMenuRequested, this,
                [this](int64_t clicked, const QPoint& at) { FileMenu::popUp(contextMenu({clicked}, this), at); });
        list_->insertWidget(position++, row);
    }
    content_->setCurrentWidget(files_.empty() ? empty_ : static_cast<QWidget*>(scroll_));
}

void ProjectPage::select(std::optional<int64_t> id) {
    selection_ = id;
    for (ResultRow* row : rows()) row->setSelected(id && row->hitID() == *id);
    setFocus();
}

std::optional<qx::FileRecord> ProjectPage::file(const std::set<int64_t>& ids) const {
    for (const auto& record : files_) {
        if (ids.count(record.id.value_or(-1))) return record;
    }
    return std::nullopt;
}

QMenu* ProjectPage::contextMenu(const std::set<int64_t>& ids, QWidget* parent) {
    const auto found = file(ids);
    if (!found) return new QMenu(parent);
    const qx::FileRecord record = *found;
    QMenu* menu = FileMenu::make(app_, record, parent);
    menu->addAction(QStringLiteral("Togli dal progetto"), this, [this, record] { removeFromProject(record); });
    return menu;
}

void ProjectPage::removeFromProject(const qx::FileRecord& record) {
    if (!record.id) return;
    app_.assign(record, std::nullopt);
    reload();
}

void ProjectPage::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && selection_) {
        if (auto f = file({*selection_})) app_.open(*f);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProjectPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::surface());
}

}  // namespace qxapp
