/*
 * Shows the app's pages and projects in a list that rebuild() empties and fills again from the
 * model and settings, above a footer that updateFooter() refreshes in place. What must outlive a
 * rebuild is kept in members: the chosen section, the typed name of a new project and whether its
 * field is open. A click comes in through the list's current-item signal and leaves as
 * sectionChanged; rebuilding_ mutes that path while code itself moves the selection. The
 * new-project field is a list row too, so opening, committing or cancelling it means a rebuild.
 */
#include "QuillmereApp/Main/Sidebar.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Design/Controls/ProgressLine.h"
#include "QuillmereApp/Design/Controls/SymbolLabel.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/SidebarRowDelegate.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/KeyActions.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace qxapp {

namespace {

using Roles = SidebarRowDelegate::Roles;

struct Page {
    const char* title;
    const char* symbol;
    Section::Kind kind;
};

// The list shows the pages in this order. Titles are read as UTF-8 and symbol names as Latin-1, so
// a symbol name has to stay within plain ASCII or Latin-1.
constexpr Page pages[] = {
    {"Cerca", "magnifyingglass", Section::Kind::search},
    {"Arrivi", "tray.and.arrow.down", Section::Kind::arrivals},
    {"Cronologia", "clock.arrow.circlepath", Section::Kind::history},
    {"Regole", "list.bullet.rectangle", Section::Kind::rules},
    {"Dove cerco", "folder", Section::Kind::folders},
};

// Leading and trailing horizontal white space: tabs and the Unicode space separators, not
// line breaks.
QString trimmedHorizontally(const QString& text) {
    auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    // For a tab, a space, "Casa" and two spaces (8 characters), start stops at 2 and end at 6,
    // which gives mid(2, 4). Text of nothing but blanks runs start up to end, and the result is
    // empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && horizontal(text[start])) ++start;
    while (end > start && horizontal(text[end - 1])) --end;
    return text.mid(start, end - start);
}

}  // namespace

// Digits are grouped by the default locale: 12345 reads "12.345" in Italian and "12,345" in US
// English, while the words around it stay Italian.
QString Sidebar::filesLine(int totalFiles) {
    return QStringLiteral("Tutto su questo computer · ") + QLocale().toString(totalFiles) + QStringLiteral(" file");
}

Sidebar::Sidebar(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);

    // Made once and kept: each rebuild creates a new field, but the Escape binding lives here and
    // reaches the current one through eventFilter().
    fieldKeys_ = new KeyActions(this);
    // Queued: the field goes with the rebuild, and must not be deleted inside its own key event.
    fieldKeys_->add({Qt::Key_Escape}, QStringLiteral("Annulla il nuovo progetto"), KeyActions::Modifiers::atLeast,
                    [this] { QMetaObject::invokeMethod(this, &Sidebar::cancelNewProject, Qt::QueuedConnection); });

    list_ = new QListWidget(this);
    list_->setFrameShape(QFrame::NoFrame);
    // A view does not take ownership of its delegate, so the list is passed as the parent that
    // deletes it.
    list_->setItemDelegate(new SidebarRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, mouse moves arrive only while a button is held; the delegate tints the row
    // under the pointer.
    list_->setMouseTracking(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: 0; }"));
    list_->setAccessibleName(QStringLiteral("Sezioni"));
    column->addWidget(list_, 1);

    auto* footer = new QWidget(this);
    auto* stack = new QVBoxLayout(footer);
    stack->setContentsMargins(16, 10, 16, 10);
    stack->setSpacing(8);
    // Title, bar and counts share one widget, so that updateFooter() shows or hides them together
    // and the layout closes the gap.
    indexingBlock_ = new QWidget(footer);
    auto* block = new QVBoxLayout(indexingBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    indexingTitle_ =
        new TextLabel(QString(), Typography::footnoteSemibold(), Palette::Role::textSecondary, indexingBlock_);
    indexingBar_ = new ProgressLine(indexingBlock_);
    indexingCounts_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary, indexingBlock_);
    block->addWidget(indexingTitle_);
    block->addWidget(indexingBar_);
    block->addWidget(indexingCounts_);
    stack->addWidget(indexingBlock_);
    auto* lockRow = new QHBoxLayout;
    lockRow->setSpacing(6);
    lockRow->addWidget(new SymbolLabel(QStringLiteral("lock.fill"), 13, Palette::Role::textSecondary, 0, footer), 0,
                       Qt::AlignVCenter);
    files_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary, footer);
    files_->setMaxLines(2);
    lockRow->addWidget(files_, 1);
    stack->addLayout(lockRow);
    column->addWidget(footer);

    // Reacts to the person's choice only. Changes made by rebuild() and selectCurrent() arrive
    // with rebuilding_ set, a cleared selection arrives as a null item, and rows without a section
    // (header and field) are passed over. Picking the section already shown emits nothing.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (rebuilding_ || !item) return;
        const QVariant value = item->data(Roles::sectionRole);
        if (!value.isValid()) return;
        const Section chosen = value.value<Section>();
        if (section_ == chosen) return;
        section_ = chosen;
        emit sectionChanged(section_);
    });
    connect(&app, &AppModel::arrivalsChanged, this, &Sidebar::rebuild);
    connect(&app, &AppModel::rulesChanged, this, &Sidebar::rebuild);
    connect(&app, &AppModel::projectsChanged, this, &Sidebar::rebuild);
    // Two settings alter the rows: whether organising is on decides if the arrivals page exists,
    // and the search folders give the folders page its badge. Other keys leave the list alone,
    // which also spares an open field a needless rebuild.
    connect(&app.settings(), &AppSettings::settingChanged, this, [this](const QString& key) {
        if (key == QLatin1String(AppSettings::organizeEnabledKey) ||
            key == QLatin1String(AppSettings::searchFoldersKey))
            rebuild();
    });
    connect(&app, &AppModel::indexingChanged, this, &Sidebar::updateFooter);
    connect(&app, &AppModel::totalFilesChanged, this, &Sidebar::updateFooter);
    // The "plus" icon, its focus border and the project dots hold colours computed when the rows
    // were made, so a repaint alone would keep the old scheme's colours.
    connect(&Palette::instance(), &Palette::schemeChanged, this, [this] {
        rebuild();
        update();
    });
    // The connections above report later changes only; the first contents are filled in by hand,
    // once all widgets exist.
    rebuild();
    updateFooter();
}

// For choices made in code. selectCurrent() moves the highlight with the list's handler muted, so
// sectionChanged goes out once, from here, and section() already returns the new value when it
// does. An equal section returns early, which stops a listener that sets the same section back
// from looping.
void Sidebar::setSection(const std::optional<Section>& section) {
    if (section_ == section) return;
    section_ = section;
    selectCurrent();
    emit sectionChanged(section_);
}

// Refills the whole list from the model, the settings and the members that survive. The field's
// focus is read first, because clearing the list takes the field away. plus_ and field_ point into
// row widgets, so both are reset at once; field_ stays null unless a project is being added.
void Sidebar::rebuild() {
    const bool fieldHadFocus = field_ && field_->hasFocus();
    rebuilding_ = true;
    list_->clear();
    plus_ = nullptr;
    field_ = nullptr;

    const AppSettings& settings = app_.settings();
    for (const Page& page : pages) {
        if (page.kind == Section::Kind::arrivals && !settings.organizeEnabled()) continue;
        auto* item = new QListWidgetItem(QString::fromUtf8(page.title), list_);
        item->setData(Roles::sectionRole, QVariant::fromValue(Section{page.kind}));
        item->setData(Roles::symbolRole, QString::fromLatin1(page.symbol));
        // Search and history keep 0 and so show no badge; the other pages count their entries in
        // the model or settings.
        int badge = 0;
        if (page.kind == Section::Kind::arrivals) badge = int(app_.arrivals().size());
        if (page.kind == Section::Kind::rules) badge = int(app_.rules().size());
        if (page.kind == Section::Kind::folders) badge = int(settings.searchFolderPaths().size());
        item->setData(Roles::badgeRole, badge);
        item->setToolTip(item->text());
    }

    // The projects section: its header with "plus", the projects by name, then the field.
    auto* header = new QListWidgetItem(list_);
    header->setFlags(Qt::NoItemFlags);
    // Created without a parent: setItemWidget() below hands it to the list, which disposes of it
    // when the row goes.
    auto* headerRow = new QWidget;
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(18, 12, 12, 2);
    headerLayout->addWidget(new TextLabel(QStringLiteral("Progetti"), Typography::footnoteSemibold(),
                                          Palette::Role::textSecondary, headerRow));
    headerLayout->addStretch(1);
    plus_ = new QToolButton(headerRow);
    plus_->setAutoRaise(true);
    plus_->setIcon(Symbols::icon(QStringLiteral("plus"), Palette::textSecondary()));
    plus_->setIconSize(QSize(14, 14));
    plus_->setToolTip(QStringLiteral("Nuovo progetto"));
    plus_->setAccessibleName(QStringLiteral("Nuovo progetto"));
    plus_->setCursor(Qt::PointingHandCursor);
    plus_->setFocusPolicy(Qt::StrongFocus);
    // Auto-raised tool buttons draw no focus of their own.
    plus_->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px; }"
                                        "QToolButton:focus { border-color: %1; }")
                             .arg(Palette::accent().name()));
    connect(plus_, &QToolButton::clicked, this, &Sidebar::beginNewProject);
    headerLayout->addWidget(plus_);
    header->setSizeHint(QSize(0, 40));
    list_->setItemWidget(header, headerRow);

    for (const auto& project : app_.projects()) {
        auto* item = new QListWidgetItem(Fmt::name(project.name), list_);
        // A project without an id gets -1. Sections are compared by value, so the id is what finds
        // the chosen project again after a rebuild, even when its name or place in the list has
        // changed.
        item->setData(Roles::sectionRole, QVariant::fromValue(Section::project(project.id.value_or(-1))));
        item->setData(Roles::dotRole, Palette::projectColor(project.colorIndex));
        item->setToolTip(Fmt::plainToolTip(QString::fromStdString(project.name)));
    }

    if (addingProject_) {
        auto* row = new QListWidgetItem(list_);
        row->setFlags(Qt::NoItemFlags);
        auto* holder = new QWidget;
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(12, 2, 12, 2);
        field_ = new QLineEdit(holder);
        field_->setPlaceholderText(QStringLiteral("Nome del progetto"));
        field_->setFont(Typography::body());
        // Puts back what was typed before the rebuild. It runs before textChanged is connected, so
        // restoring the text does not write to newProject_ again.
        field_->setText(newProject_);
        field_->installEventFilter(this);
        connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { newProject_ = text; });
        // Queued: the commit rebuilds the list, which takes the field away under its own signal.
        connect(field_, &QLineEdit::returnPressed, this, &Sidebar::commitNewProject, Qt::QueuedConnection);
        holderLayout->addWidget(field_);
        row->setSizeHint(QSize(0, SidebarRowDelegate::rowHeight + 4));
        list_->setItemWidget(row, holder);
        // Focus returns only if the old field had it, so a change in the model does not pull the
        // keys away from another widget.
        if (fieldHadFocus) field_->setFocus();
    }
    // Runs while rebuilding_ is still set, so restoring the highlight is not taken for a new
    // choice.
    selectCurrent();
    rebuilding_ = false;
}

// Makes the list's highlight match section_, without changing section_ itself. When no row
// matches, as for the arrivals page after organising is switched off, the highlight is cleared and
// section_ keeps its value. The earlier state of rebuilding_ is put back at the end rather than
// false, since rebuild() calls this midway and still needs the flag.
void Sidebar::selectCurrent() {
    const bool wasRebuilding = rebuilding_;
    rebuilding_ = true;
    QListWidgetItem* chosen = nullptr;
    for (int i = 0; i < list_->count(); ++i) {
        const QVariant value = list_->item(i)->data(Roles::sectionRole);
        if (value.isValid() && section_ && value.value<Section>() == *section_) chosen = list_->item(i);
    }
    if (chosen) {
        list_->setCurrentItem(chosen);
    } else {
        list_->setCurrentItem(nullptr);
        list_->clearSelection();
    }
    rebuilding_ = wasRebuilding;
}

void Sidebar::updateFooter() {
    files_->setFullText(filesLine(app_.totalFiles()));
    const auto& progress = app_.indexing();
    indexingBlock_->setVisible(progress.has_value());
    // The texts are emptied as well as hidden, because indexingTitle() and indexingCounts() read
    // them back from the labels.
    if (!progress) {
        indexingTitle_->setFullText(QString());
        indexingCounts_->setFullText(QString());
        return;
    }
    indexingTitle_->setFullText(app_.isFirstIndexing() ? QStringLiteral("Prima lettura")
                                                        : QStringLiteral("Lettura file nuovi"));
    // A total below 1 is raised to 1 for the bar, so it never gets an empty range: 0 of 0 is drawn
    // as 0 of 1, while the counts still read "0 di 0".
    indexingBar_->setProgress(progress->done, progress->total < 1 ? 1 : progress->total);
    indexingCounts_->setFullText(QString::number(progress->done) + QStringLiteral(" di ") +
                                 QString::number(progress->total));
}

// Calling this with the field already open keeps the field and its text, and only scrolls to it
// and focuses it.
void Sidebar::beginNewProject() {
    if (!addingProject_) {
        addingProject_ = true;
        rebuild();
    }
    // A field that appears for typing takes the keys: otherwise they go to the window (and
    // switch pages or start a search).
    if (field_) {
        // rebuild() adds the field's row after all the projects, so the last row is the field.
        list_->scrollToItem(list_->item(list_->count() - 1));
        field_->setFocus(Qt::OtherFocusReason);
    }
}

// The name is copied before the members are cleared, and they are cleared before the model is
// told: a rebuild set off by addProject() must already find addingProject_ false. If Return was
// queued twice, the second call finds no text and adds nothing.
void Sidebar::commitNewProject() {
    const QString name = trimmedHorizontally(newProject_);
    newProject_.clear();
    addingProject_ = false;
    // The model refreshes its projects, which rebuilds the list without the field; when the
    // name was empty nothing changes there, so the field is taken away here.
    if (!name.isEmpty()) app_.addProject(name.toStdString());
    rebuild();
}

void Sidebar::cancelNewProject() {
    newProject_.clear();
    addingProject_ = false;
    rebuild();
}

// Sees the field's key presses before the field does; a key that fieldKeys_ handles stops here,
// the rest go on as typing. After a rebuild field_ is null or a new field, so late events of an
// old one no longer match.
bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress && fieldKeys_->trigger(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Reads the rows back from the list items rather than from the model, so it reports what is on
// screen. The header and the field both lack a section and have no flags; the line edit inside the
// field's widget tells them apart, and the field's row is left out.
std::vector<Sidebar::Row> Sidebar::rows() const {
    std::vector<Row> rows;
    for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        Row row;
        const QVariant section = item->data(Roles::sectionRole);
        if (section.isValid()) {
            row.title = item->text();
            row.toolTip = item->toolTip();
            row.section = section.value<Section>();
            row.symbol = item->data(Roles::symbolRole).toString();
            row.badge = item->data(Roles::badgeRole).toInt();
            if (const QVariant dot = item->data(Roles::dotRole); dot.isValid()) row.dot = dot.value<QColor>();
        } else if (item->flags() == Qt::NoItemFlags && list_->itemWidget(const_cast<QListWidgetItem*>(item)) &&
                   !list_->itemWidget(const_cast<QListWidgetItem*>(item))->findChild<QLineEdit*>()) {
            row.title = QStringLiteral("Progetti");
        } else {
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

QString Sidebar::footerText() const {
    return files_->fullText();
}
QString Sidebar::indexingTitle() const {
    return indexingTitle_->fullText();
}
QString Sidebar::indexingCounts() const {
    return indexingCounts_->fullText();
}

}  // namespace qxapp
