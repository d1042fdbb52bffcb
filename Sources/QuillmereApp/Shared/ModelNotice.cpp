/*
 * Draws a card from the app's model state. The constructor makes the widgets and connects the
 * signals, then calls follow(), the one place where the state reaches the widgets; every later
 * change of the model state or of a setting runs it again. A click only asks the app to install
 * the models, and the card changes when the state signal comes back. The static text functions
 * need no notice to exist.
 */
#include "QuillmereApp/Shared/ModelNotice.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/ProgressLine.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/Fmt.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace qxapp {

QString ModelNotice::waitingText(bool organizing) {
    return organizing ? QStringLiteral("Finché non c'è non leggo nessun file: la ricerca non trova niente e non "
                                       "arrivano proposte.")
                      : QStringLiteral("Finché non c'è non leggo nessun file e la ricerca non trova niente.");
}

QString ModelNotice::shortText(const ModelState& state) {
    switch (state.kind()) {
        case ModelState::Case::ready: return {};
        case ModelState::Case::downloading: {
            // The finite check comes first because clamping a NaN leaves it NaN, and converting
            // that to int is undefined. The conversion below cuts decimals, so 0.999 shows as 99%.
            const double percent = std::isfinite(state.fraction()) ? std::clamp(state.fraction(), 0.0, 1.0) * 100 : 0;
            return QStringLiteral("scarico il modello, %1%").arg(int(percent));
        }
        case ModelState::Case::failed: return QStringLiteral("download del modello non riuscito");
        case ModelState::Case::missing: return QStringLiteral("serve il modello che legge i file");
    }
    return {};
}

QString ModelNotice::progressText(double fraction, int64_t totalBytes) {
    // A negative total becomes 0, which also keeps the clamp bounds below in order.
    const int64_t total = std::max<int64_t>(totalBytes, 0);
    int64_t done = 0;
    const double product = fraction * double(total);
    // Testing the product rather than the fraction also covers infinity times a total of 0, which
    // is NaN; done then stays 0. A fraction of 1.2 on 1000 bytes is held at 1000.
    if (std::isfinite(product)) done = int64_t(std::clamp(product, 0.0, double(total)));
    return QStringLiteral("Scarico il modello: ") + Fmt::fileSize(done) + QStringLiteral(" di ") + Fmt::fileSize(total);
}

// The app is kept by reference and used on each click and update, so it must outlive the notice.
ModelNotice::ModelNotice(AppModel& app, Shape shape, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("modelNotice"));
    // The shape sets only the direction here and the button's alignment below; the rest of the
    // layout is shared.
    auto* row = new QBoxLayout(shape == Shape::row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new TextLabel(QStringLiteral("Serve il modello che legge i file"), Typography::footnoteSemibold(),
                           Palette::Role::text, this);
    detail_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary, this);
    detail_->setMaxLines(0);
    failure_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::danger, this);
    failure_->setMaxLines(0);
    bar_ = new ProgressLine(this);
    bar_->setAccessibleName(QStringLiteral("Download del modello"));
    progress_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary, this);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    texts->addWidget(failure_);
    texts->addWidget(bar_);
    texts->addWidget(progress_);
    row->addLayout(texts, 1);
    download_ = new PillButton(QStringLiteral("Scarica (circa 4 GB, una volta sola)"), PillButton::Kind::filled, 36);
    download_->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(download_, 0, shape == Shape::row ? Qt::AlignVCenter : Qt::AlignLeft);

    connect(download_, &PillButton::clicked, this, [this] {
        app_.installModels();
    });
    connect(&app, &AppModel::modelStateChanged, this, &ModelNotice::follow);
    // The waiting text depends on whether organising is enabled, so a changed setting may change
    // the words.
    connect(&app.settings(), &AppSettings::settingChanged, this, &ModelNotice::follow);
    Palette::repaintOnChange(this);
    follow();
}

void ModelNotice::follow() {
    const ModelState& state = app_.modelState();
    setVisible(!state.isReady());
    // A hidden card keeps its old texts; they are rewritten on the next state that is not ready.
    if (state.isReady()) return;
    const bool downloading = state.isDownloading();
    title_->setFullText(downloading ? QStringLiteral("Scarico il modello che legge i file, una volta sola")
                                    : QStringLiteral("Serve il modello che legge i file"));
    detail_->setFullText(waitingText(app_.settings().organizeEnabled()));
    failure_->setVisible(state.kind() == ModelState::Case::failed);
    // The message is copied in every state that gets here, but the label shows only after a
    // failure, so a leftover message stays out of sight.
    failure_->setFullText(state.message());
    // The button hides while a download runs: pressing it then would do nothing.
    download_->setVisible(!downloading);
    bar_->setVisible(downloading);
    progress_->setVisible(downloading);
    if (downloading) {
        bar_->setFraction(state.fraction());
        progress_->setFullText(progressText(state.fraction(), state.totalBytes()));
    }
    // Read back after the title is set above, so that a screen reader hears the title now on
    // screen.
    setAccessibleName(title_->fullText());
}

void ModelNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The layout keeps inside the same contents margins, so the texts stay on the tinted card.
    shape.addRoundedRect(QRectF(contentsRect()), 12, 12);
    painter.fillPath(shape, Palette::accentContainer());
}

}  // namespace qxapp
