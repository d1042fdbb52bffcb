/*
 * Shows one file record in a pane whose thumbnail and buttons are built once and reused, while the
 * fact rows are made anew for each file. setFile() stores a copy of the record and calls
 * rebuild(), which takes the rows from the static facts() and turns them into pairs of labels in
 * the grid. The buttons and the thumbnail's double click lead to open() and reveal(), which act on
 * the stored copy and do nothing while there is none. The content stays hidden until a record is
 * set.
 */
#include "QuillmereApp/Shared/FileDetailPane.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/ClearLayout.h"
#include "QuillmereApp/Shared/FileThumbnail.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/FolderMemo.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace qxapp {

namespace {

// facts() writes this label and rebuild() compares against it to find the row to strike through,
// so both must use the same constant.
const QString formerNameLabel = QStringLiteral("Nome prima");

}  // namespace

// The widgets start without a parent; adding them to the layouts below hands them to content_, and
// content_ to this pane, which then deletes them.
FileDetailPane::FileDetailPane(AppModel& app, QWidget* parent)
    : QWidget(parent),
      app_(app),
      column_(new QVBoxLayout(this)),
      content_(new QWidget),
      thumbnail_(new FileThumbnail(QString(), QSizeF(210, 250))),
      grid_(new QGridLayout),
      openButton_(new PillButton(QStringLiteral("Apri"), PillButton::Kind::filled, 32)),
      revealButton_(new PillButton(QStringLiteral("Mostra nella cartella"), PillButton::Kind::neutral, 32)) {
    column_->setContentsMargins(22, 18, 22, 18);
    column_->setSpacing(0);

    auto* blocks = new QVBoxLayout(content_);
    blocks->setContentsMargins(0, 4, 0, 0);
    blocks->setSpacing(14);

    auto* shadow = new QGraphicsDropShadowEffect(thumbnail_);
    shadow->setColor(QColor(0, 0, 0, int(0.12 * 255)));
    shadow->setBlurRadius(10);  // a blur radius of 5, as Qt measures it twice over
    shadow->setOffset(0, 2);
    thumbnail_->setGraphicsEffect(shadow);
    thumbnail_->setCursor(Qt::PointingHandCursor);
    connect(thumbnail_, &FileThumbnail::doubleClicked, this, &FileDetailPane::open);
    blocks->addWidget(thumbnail_, 0, Qt::AlignHCenter);

    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(6);
    grid_->setColumnStretch(1, 1);
    blocks->addLayout(grid_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(openButton_);
    buttons->addWidget(revealButton_);
    buttons->addStretch(1);
    blocks->addLayout(buttons);
    connect(openButton_, &QAbstractButton::clicked, this, &FileDetailPane::open);
    connect(revealButton_, &QAbstractButton::clicked, this, &FileDetailPane::reveal);

    column_->addWidget(content_);
    column_->addStretch(1);
    content_->hide();
    Palette::repaintOnChange(this);
}

// Rows without anything to tell are left out, so their number varies: "Da" needs a source, and a
// folder gets "Tipo" in place of "Data".
std::vector<std::pair<QString, QString>> FileDetailPane::facts(const qx::FileRecord& record,
                                                               const std::optional<QString>& root) {
    std::vector<std::pair<QString, QString>> rows;
    const QString name = QString::fromStdString(record.name());
    rows.emplace_back(QStringLiteral("Dove"), Fmt::folderTrail(QString::fromStdString(record.path), root));
    if (record.source) {
        QString from = QString::fromStdString(*record.source);
        if (!record.details.empty()) from += QStringLiteral(" · ") + QString::fromStdString(record.details);
        rows.emplace_back(QStringLiteral("Da"), from);
    }
    if (FolderMemo::isFolder(record))
        rows.emplace_back(QStringLiteral("Tipo"), QStringLiteral("Cartella"));
    else
        rows.emplace_back(QStringLiteral("Data"), Fmt::dateExplanation(record));
    // A proposal appears only while it is pending and would change the name: "scan.pdf" proposed
    // as "scan.pdf" adds no row.
    if (record.status == qx::FileRecord::Status::proposed && record.proposedName &&
        QString::fromStdString(*record.proposedName) != name)
        rows.emplace_back(QStringLiteral("Nome proposto"), Fmt::name(*record.proposedName));
    // The raw names are compared, and Fmt::name() is applied only to what is shown; otherwise two
    // different names could look equal here.
    if (QString::fromStdString(record.originalName) != name)
        rows.emplace_back(formerNameLabel, Fmt::name(record.originalName));
    return rows;
}

void FileDetailPane::setFile(const std::optional<qx::FileRecord>& file) {
    file_ = file;
    rebuild();
}

void FileDetailPane::rebuild() {
    // Done before the check for a file, so an emptied pane keeps no rows of the previous one. The
    // labels are deleted on the spot, so setFile() must not be called from one of their own
    // events.
    clearLayout(grid_);
    if (!file_) {
        content_->hide();
        return;
    }
    const QString name = QString::fromStdString(file_->name());
    thumbnail_->setPath(QString::fromStdString(file_->path));
    thumbnail_->setActivatable(QStringLiteral("Anteprima di ") + name);

    int row = 0;
    // The root is read from the settings on each rebuild; a root changed later shows in "Dove"
    // only after the next setFile().
    for (const auto& [label, value] : facts(*file_, app_.settings().organizedRoot())) {
        const bool former = label == formerNameLabel;
        auto* labelText = new TextLabel(label, Typography::footnote(), Palette::Role::textSecondary);
        // An 88 px column: a longer label ("Nome proposto") wraps rather than being cut. The
        // former name's label keeps its natural width; the column still lines it up.
        labelText->setMaxLines(former ? 1 : 2);
        if (!former) labelText->setFixedWidth(labelWidth);
        auto* valueText =
            new TextLabel(value, Typography::footnote(), former ? Palette::Role::textSecondary : Palette::Role::text);
        valueText->setMaxLines(former ? 1 : 2);
        valueText->setSelectable(!former);
        valueText->setStrikeOut(former);
        // Ignored lets the value take whatever width the column has, so a long name or trail
        // cannot force the pane wider.
        valueText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid_->addWidget(labelText, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid_->addWidget(valueText, row, 1, Qt::AlignTop);
        ++row;
    }
    content_->show();
}

void FileDetailPane::open() {
    if (!file_) return;
    app_.open(*file_);
    // Emitted after the model's call, so a listener that closes the panel does so once the request
    // has been made.
    emit opened();
}

void FileDetailPane::reveal() {
    if (!file_) return;
    app_.reveal(*file_);
    emit opened();
}

void FileDetailPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is read at each paint, so the repaint requested through
    // Palette::repaintOnChange() is enough to follow a palette change.
    painter.fillRect(rect(), Palette::surfaceAlt());
}

}  // namespace qxapp
