/*
 * Builds one centred column holding the widgets of all its states once, then shows or hides them
 * as the app model changes. The constructor creates the widgets and connects the signals; follow()
 * reads the model state and the indexing flag afresh on each signal and sets texts, symbol and
 * visibility from them. The download button starts the installation through the app model, and
 * what it leads to comes back through the same signals.
 */
#include "QuillmereApp/Arrivals/EmptyArrivals.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/ProgressLine.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qxapp {

EmptyArrivals::EmptyArrivals(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 28, 0, 28);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignHCenter);

    symbol_ = new QLabel;
    symbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    title_ = new TextLabel(QString(), Typography::qx(18, QFont::Bold), Palette::Role::text);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    detail_ = new TextLabel(QString(), Typography::callout(), Palette::Role::textSecondary);
    detail_->setAlignment(Qt::AlignCenter);
    column->addWidget(detail_);
    failure_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::danger);
    failure_->setAlignment(Qt::AlignCenter);
    column->addWidget(failure_);
    download_ = new PillButton(QStringLiteral("Scarica (circa 4 GB, una volta sola)"), PillButton::Kind::filled, 36);
    // A click starts the download without taking the keyboard focus, so keys keep going to the
    // widget that had it.
    download_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(download_, 0, Qt::AlignHCenter);
    bar_ = new ProgressLine;
    column->addWidget(bar_);
    progress_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary);
    progress_->setAlignment(Qt::AlignCenter);
    column->addWidget(progress_);

    connect(download_, &PillButton::clicked, this, [this] {
        app_.installModels();
    });
    connect(&app, &AppModel::modelStateChanged, this, &EmptyArrivals::follow);
    connect(&app, &AppModel::indexingChanged, this, &EmptyArrivals::follow);
    // The symbol is a pixmap rendered in a fixed colour, so a change of colour scheme has to
    // render it again.
    connect(&Palette::instance(), &Palette::schemeChanged, this, &EmptyArrivals::follow);
    // Last, because follow() touches every widget created above; it also gives the texts, empty
    // until now, their first content.
    follow();
}

// Can run at any time and as often as needed: it takes nothing from the previous call except label
// texts that the current state hides or does not replace.
void EmptyArrivals::follow() {
    const ModelState& state = app_.modelState();
    const bool downloading = state.isDownloading();
    const bool needsModel = state.kind() == ModelState::Case::missing || state.kind() == ModelState::Case::failed;
    QString symbolName;
    QColor symbolColor;
    int symbolSize = 34;
    // Ready splits in two by indexing: with it finished an empty queue means all is in order,
    // while with it still running proposals may yet come. The order of the branches matters, since
    // the next one relies on this one having taken the idle case.
    if (state.isReady() && !app_.indexing()) {
        symbolName = QStringLiteral("checkmark.circle.fill");
        symbolColor = Palette::success();
        title_->setFullText(QStringLiteral("Tutto in ordine"));
        detail_->setFullText(
            QStringLiteral("Quando arriva un file nuovo nelle cartelle guardate, lo trovi qui con un "
                           "nome e una cartella proposti."));
    } else if (state.isReady()) {
        symbolName = QStringLiteral("tray.and.arrow.down");
        symbolColor = Palette::accent();
        symbolSize = 30;
        title_->setFullText(QStringLiteral("Le proposte arrivano qui man mano"));
        detail_->setFullText(
            QStringLiteral("Per ogni file leggo il contenuto e ti propongo un nome e una cartella. "
                           "Non sposto niente senza il tuo ok."));
    } else if (needsModel) {
        symbolName = QStringLiteral("arrow.down.circle");
        symbolColor = Palette::accent();
        title_->setFullText(QStringLiteral("Serve il modello che legge i file"));
    }
    // A state that no branch above matches leaves the name empty, and then the symbol is hidden
    // instead of showing the one of the previous state.
    symbol_->setVisible(!symbolName.isEmpty());
    if (!symbolName.isEmpty()) symbol_->setPixmap(Symbols::pixmap(symbolName, symbolSize, symbolColor));
    title_->setVisible(!downloading);
    // The detail text is written in the two ready branches alone, so in other states the label
    // still holds an old sentence and must stay hidden.
    detail_->setVisible(state.isReady());
    failure_->setVisible(state.kind() == ModelState::Case::failed);
    failure_->setFullText(state.message());
    download_->setVisible(needsModel);
    bar_->setVisible(downloading);
    progress_->setVisible(downloading);
    // Fraction and byte total are read while downloading only; a fraction of 0.5 puts the bar at
    // half, with the matching text under it.
    if (downloading) {
        bar_->setFraction(state.fraction());
        progress_->setFullText(ModelNotice::progressText(state.fraction(), state.totalBytes()));
    }
}

}  // namespace qxapp
