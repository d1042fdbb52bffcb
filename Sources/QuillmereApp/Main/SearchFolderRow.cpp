/*
 * Builds the whole row in the constructor from a path and an optional count, and has no way to
 * change either afterwards. The count decides the right-hand side: a value gives the counted text,
 * no value gives the warning. The button is only created here; whoever owns the row connects to it
 * through removeButton().
 */
#include "QuillmereApp/Main/SearchFolderRow.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/FoldersPage.h"
#include "QuillmereApp/Shared/Fmt.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace qxapp {

SearchFolderRow::SearchFolderRow(const QString& path, std::optional<int64_t> count, QWidget* parent)
    : QWidget(parent), path_(path) {
    setObjectName(path);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    auto* icon = new QLabel;
    const QIcon found = QFileIconProvider().icon(QFileInfo(path));
    // An icon may list no sizes and still draw at any size, so an empty list alone does not reject
    // it: a 28 pixel rendering must fail too before the plain folder symbol is used.
    icon->setPixmap(found.isNull() || (found.availableSizes().isEmpty() && found.pixmap(28, 28).isNull())
                        ? Symbols::pixmap(QStringLiteral("folder"), 28, Palette::textTertiary())
                        : found.pixmap(28, 28));
    icon->setFixedSize(28, 28);
    row->addWidget(icon);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QString name = Fmt::name(QFileInfo(path).fileName());
    // QFileInfo gives no file name for "/" or a path ending in a slash; the title then shows the
    // path. "/dati/Foto" gives "Foto".
    if (name.isEmpty()) name = Fmt::name(path);
    auto* title = new TextLabel(name, Typography::bodyMedium(), Palette::Role::text);
    title->setMaxLines(1);
    title->setElideMode(Qt::ElideMiddle);
    // Both text lines ignore their width hint and elide in the middle, so a long path cannot push
    // the status and the button out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(title);
    auto* shown = new TextLabel(FoldersPage::shownPath(path, QDir::homePath()), Typography::footnote(),
                                Palette::Role::textSecondary);
    shown->setMaxLines(1);
    shown->setElideMode(Qt::ElideMiddle);
    shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(shown);
    row->addLayout(names, 1);

    // A count of 0 is still a folder that was found; only an absent count reads "Non trovata".
    if (count) {
        status_ = FoldersPage::countText(*count);
        auto* counted = new TabularLabel(Typography::footnote(), Palette::Role::textSecondary);
        counted->setText(status_);
        row->addWidget(counted);
    } else {
        status_ = QStringLiteral("Non trovata");
        auto* warning = new QLabel;
        warning->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, Palette::danger()));
        row->addWidget(warning);
        row->addWidget(new TextLabel(status_, Typography::footnote(), Palette::Role::danger));
    }
    remove_ = new PillButton(QStringLiteral("Togli"), PillButton::Kind::neutral, 28);
    row->addWidget(remove_);
}

void SearchFolderRow::paintEvent(QPaintEvent*) {
    // The line starts at 40, the 28 pixel icon plus 12 of spacing, so it lines up with the names.
    // In a row 300 wide it is 260 long, on the last pixel row.
    QPainter(this).fillRect(QRect(40, height() - 1, width() - 40, 1), Palette::divider());
}

}  // namespace qxapp
