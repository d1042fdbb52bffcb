/*
 * Lists the search folders and lets the user add and remove them. The settings own the list: add()
 * and remove() write it there and notify the app model, and the page rebuilds its rows when the
 * settings report the change. count() asks the library for the number of files under each folder
 * and stores the results in counts_, while follow() builds the rows from the settings and those
 * stored numbers without querying the library. The constructor calls follow() alone, so real
 * counts arrive with the first showEvent().
 */
#include "QuillmereApp/Main/FoldersPage.h"

#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/SearchFolderRow.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/DialogService.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/IndexingBanner.h"
#include "QuillmereApp/Shared/RetireLater.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qxapp {

QString FoldersPage::countText(int64_t count) {
    return Fmt::count(count) + QStringLiteral(" file capiti");
}

// With home "/home/u", "/home/u/Doc" becomes "~/Doc" and "/home/u" becomes "~", while "/home/us"
// stays as it is because the prefix must end at a slash. An empty or root home leaves every path
// unchanged.
QString FoldersPage::shownPath(const QString& path, const QString& home) {
    if (home.isEmpty() || home == u"/") return path;
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + u'/')) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

FoldersPage::FoldersPage(AppModel& app, QWidget* parent) : FoldersPage(app, DialogService::standard(), parent) {}

FoldersPage::FoldersPage(AppModel& app, DialogService& dialogs, QWidget* parent)
    : QWidget(parent), app_(app), dialogs_(dialogs) {
    Palette::fillBackground(this, Palette::Role::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header =
        new PageHeader(QStringLiteral("Dove cerco"),
                       QStringLiteral("Documenti e immagini di queste cartelle si trovano anche per significato. "
                                      "Solo lettura: nessun file viene spostato o modificato."));
    add_ = new PillButton(QStringLiteral("Aggiungi cartella…"), PillButton::Kind::filled, 32);
    header->setTrailing(add_);
    column->addWidget(header);
    connect(add_, &PillButton::clicked, this, &FoldersPage::add);

    auto* banner = new IndexingBanner(app);
    auto* bannerBox = new QWidget;
    auto* bannerLayout = new QVBoxLayout(bannerBox);
    bannerLayout->setContentsMargins(24, 12, 24, 0);
    bannerLayout->addWidget(banner);
    column->addWidget(bannerBox);
    // The box is hidden rather than the banner alone, so its 12 px top margin goes away when no
    // indexing is under way.
    auto showBanner = [bannerBox, this] { bannerBox->setVisible(app_.indexing().has_value()); };
    connect(&app, &AppModel::indexingChanged, bannerBox, showBanner);
    showBanner();

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(24, 8, 24, 16);
    body->setSpacing(0);
    body->setAlignment(Qt::AlignTop);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(0);
    body->addLayout(rowsLayout_);
    auto* note =
        new TextLabel(QStringLiteral("Codice, progetti di sviluppo e cartelle tecniche si trovano solo per nome, "
                                     "tramite l'indice dei file. Anche le app installate si trovano sempre."),
                      Typography::footnote(), Palette::Role::textSecondary);
    note->setContentsMargins(0, 8, 0, 0);
    body->addWidget(note);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(&app.settings(), &AppSettings::settingChanged, this, [this](const QString& key) {
        // Other settings do not affect the rows, and a rebuild replaces every one of them.
        if (key == QLatin1String(AppSettings::searchFoldersKey)) follow();
    });
    connect(&app, &AppModel::totalFilesChanged, this, [this] {
        // A hidden page skips the queries; showEvent() counts afresh when it appears.
        if (isVisible()) count();
    });
    connect(&Palette::instance(), &Palette::schemeChanged, this, &FoldersPage::follow);
    follow();
}

void FoldersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    count();
}

// Queries the library once per folder, then rebuilds the rows. A query without a result counts as
// 0. The new hash replaces the old one whole, so removed folders leave no entry behind.
void FoldersPage::count() {
    QHash<QString, int64_t> counted;
    for (const QString& path : app_.settings().searchFolderPaths()) {
        auto found = app_.library().countUnder(path.toStdString());
        counted.insert(path, found ? *found : 0);
    }
    counts_ = std::move(counted);
    follow();
}

// Replaces all rows with new ones in the order of the settings. It can run as a result of a click
// on a row's own remove button, so the old rows are handed to retireLater() instead of being
// deleted here.
void FoldersPage::follow() {
    retireLater(rows_);
    for (const QString& path : app_.settings().searchFolderPaths()) {
        // No value means that the folder does not exist, which is different from 0 files. An
        // existing folder that is not yet in counts_, such as one just added, shows 0 until the
        // next count().
        const std::optional<int64_t> count =
            QFileInfo::exists(path) ? std::optional<int64_t>(counts_.value(path, 0)) : std::nullopt;
        auto* row = new SearchFolderRow(path, count);
        // The path is captured by value because the connection outlives the loop variable.
        connect(row->removeButton(), &PillButton::clicked, this, [this, path] { remove(path); });
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
}

QStringList FoldersPage::shownPaths() const {
    QStringList paths;
    // The cast relies on follow() putting nothing but SearchFolderRow objects into rows_.
    for (QWidget* row : rows_) paths << static_cast<SearchFolderRow*>(row)->path();
    return paths;
}

QString FoldersPage::rowStatus(const QString& path) const {
    for (QWidget* row : rows_)
        if (static_cast<SearchFolderRow*>(row)->path() == path) return static_cast<SearchFolderRow*>(row)->status();
    return {};
}

void FoldersPage::add() {
    // The page may be destroyed while the chooser is open. The guard is tested before any member
    // is used again.
    QPointer<FoldersPage> self(this);
    const auto chosen = dialogs_.chooseFolder(this, {QDir::homePath(), QStringLiteral("Cerca anche qui"), false});
    if (!self || !chosen) return;
    // Read after the chooser closes, so changes made to the list in the meantime are kept.
    QStringList paths = app_.settings().searchFolderPaths();
    if (!paths.contains(*chosen)) {
        paths << *chosen;
        app_.settings().setSearchFolderPaths(paths);
    }
    // Sent even when the chosen folder was already in the list and nothing was written.
    app_.settingsChanged();
}

void FoldersPage::remove(const QString& path) {
    QStringList paths = app_.settings().searchFolderPaths();
    paths.removeAll(path);
    app_.settings().setSearchFolderPaths(paths);
    app_.settingsChanged();
}

}  // namespace qxapp
