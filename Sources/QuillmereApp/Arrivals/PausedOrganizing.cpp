/*
 * Stacks the title, the model notice, the indexing banner, the search button and the file count in
 * one column. After construction just two things change here: the count, on the app model's
 * signal, and the key shown on the button, on a notification. The button does not open the search
 * panel itself; it posts a notification and leaves the opening to whoever listens.
 */
#include "QuillmereApp/Arrivals/PausedOrganizing.h"

#include "QuillmereApp/Arrivals/HintedPillButton.h"
#include "QuillmereApp/Design/AppNotifier.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/KeyHints.h"
#include "QuillmereApp/Design/SharedNames.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/IndexingBanner.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include <QVBoxLayout>

namespace qxapp {

QString PausedOrganizing::summary(int totalFiles) {
    return Fmt::count(totalFiles) +
           QStringLiteral(" file letti per la ricerca. Le proposte di nome e cartella sono in pausa.");
}

PausedOrganizing::PausedOrganizing(AppModel& app, bool /*compact*/, QWidget* parent) : QWidget(parent), app_(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new TextLabel(QStringLiteral("Quillmere"), Typography::qx(20, QFont::Bold), Palette::Role::text));
    // Without the model nothing is read: say so, with the download, before anything else.
    notice_ = new ModelNotice(app, ModelNotice::Shape::column, this);
    column->addWidget(notice_);
    column->addWidget(new IndexingBanner(app, true));
    // The shortcut shown is the one in force: a hint naming a key that no longer opens the
    // panel would send the user to a dead key.
    search_ = new HintedPillButton(QStringLiteral("Cerca nei tuoi file"), KeyHints::quickSearch(),
                                   PillButton::Kind::neutral, 40, true);
    // Word at the left and key at the right, so the button reads like a search field.
    search_->setTrailing(true, QStringLiteral("magnifyingglass"));
    search_->setHintColor(Palette::Role::textSecondary);
    // Reachable with Tab as well as by click.
    search_->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(search_);
    // The signal connected below reports later changes, so the count known now has to be set here.
    summary_ = new TextLabel(summary(app.totalFiles()), Typography::footnote(), Palette::Role::textSecondary);
    column->addWidget(summary_);

    connect(search_, &PillButton::clicked, this,
            [] { AppNotifier::instance().post(QString(SharedNames::openQuickSearch)); });
    // Every notification of the app passes through this signal, hence the test on the name. The
    // word is handed back unchanged, since setLabel() replaces both texts, and the key is read
    // again from KeyHints.
    connect(&AppNotifier::instance(), &AppNotifier::posted, this, [this](const QString& name, const QVariant&) {
        if (name == SharedNames::quickSearchChanged) search_->setLabel(search_->word(), KeyHints::quickSearch());
    });
    connect(&app, &AppModel::totalFilesChanged, this, [this] {
        summary_->setFullText(summary(app_.totalFiles()));
    });
}

}  // namespace qxapp
