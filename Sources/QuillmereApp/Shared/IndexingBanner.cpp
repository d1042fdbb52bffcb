/*
 * Shows reading progress from an IndexingProgress value. Both constructors build the child widgets
 * first and then go through setProgress, which either hides the banner or rewrites the labels, the
 * bar and the accessible name. The texts come from static functions that share the same clamped
 * counts and the same estimate, so they agree with each other. Given an AppModel, the banner is
 * fed by indexingChanged; otherwise the caller feeds it.
 */
#include "QuillmereApp/Shared/IndexingBanner.h"

#include "QuillmereApp/Design/Controls/ProgressLine.h"
#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qxapp {

namespace {

// Counts as shown: never below zero, never past the total.
int shownDone(const IndexingProgress& p) {
    // The upper bound is raised to 0 because std::clamp is undefined when its bounds are reversed,
    // as a negative total would make them. 50 done of 40 gives 40.
    return std::clamp(p.done, 0, std::max(p.total, 0));
}
int shownTotal(const IndexingProgress& p) {
    return std::max(p.total, 0);
}

// The estimate in seconds; a time per file that is not a finite, positive number gives no
// estimate (0), and the estimate stops at a million hours.
double etaSeconds(const IndexingProgress& p) {
    const double perFile = std::isfinite(p.secondsPerFile) && p.secondsPerFile > 0 ? p.secondsPerFile : 0;
    // A negative count is raised to 0 before the subtraction: -5 of 10 leaves 10 files to read,
    // not 15.
    const double remaining = double(std::max(p.total - std::max(p.done, 0), 0));
    return std::min(remaining * perFile, 3.6e9);
}

}  // namespace

// Only the connection knows the model: the banner itself is drawn from what it is handed.
IndexingBanner::IndexingBanner(AppModel& app, bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    build();
    auto follow = [this, &app] { setProgress(app.indexing(), app.isFirstIndexing()); };
    connect(&app, &AppModel::indexingChanged, this, follow);
    // The signal tells only of later changes, so a reading already under way is picked up here.
    follow();
}

IndexingBanner::IndexingBanner(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    build();
    setProgress(std::nullopt, false);
}

void IndexingBanner::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->setContentsMargins(0, 0, 0, 0);
    title_ = new TextLabel(QString(), Typography::qx(15, QFont::DemiBold), Palette::Role::text);
    title_->setMaxLines(1);
    count_ = new TabularLabel(Typography::footnote(), Palette::Role::textSecondary);
    count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    top->addWidget(new Spinner(16));
    top->addWidget(title_, 1);
    top->addWidget(count_);
    column->addLayout(top);
    bar_ = new ProgressLine;
    column->addWidget(bar_);
    detail_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary);
    detail_->setMaxLines(0);
    column->addWidget(detail_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    Palette::repaintOnChange(this);
}

void IndexingBanner::setProgress(const std::optional<IndexingProgress>& progress, bool firstIndexing) {
    if (!progress) {
        hide();
        return;
    }
    title_->setFullText(title(*progress, firstIndexing));
    count_->setText(count(*progress));
    // An empty run reaches the bar as 0 of 1, while the count label still says "0 di 0".
    bar_->setProgress(shownDone(*progress), std::max(shownTotal(*progress), 1));
    detail_->setFullText(detail(*progress, firstIndexing, compact_));
    setAccessibleName(accessibleText(*progress, firstIndexing));
    show();
}

QString IndexingBanner::title(const IndexingProgress& progress, bool firstIndexing) {
    // More than 500 files earn the first-reading title even without the flag; exactly 500 do not.
    return firstIndexing || progress.total > 500 ? QStringLiteral("Prima lettura dei tuoi file")
                                                 : QStringLiteral("Leggo i file nuovi");
}

QString IndexingBanner::count(const IndexingProgress& progress) {
    return QString::number(shownDone(progress)) + QStringLiteral(" di ") + QString::number(shownTotal(progress));
}

QString IndexingBanner::eta(const IndexingProgress& progress) {
    const double seconds = etaSeconds(progress);
    if (seconds < 60) return QStringLiteral("meno di un minuto");
    // Rounded up, so 60 seconds is 1 minute and 61 seconds is already 2.
    const double minutes = std::ceil(seconds / 60);
    // The test comes after the rounding: 3541 seconds become 60 minutes and are written in hours,
    // so "60 minuti" never appears.
    if (minutes <= 59) {
        const int whole = int(minutes);
        return QStringLiteral("circa ") + QString::number(whole) +
               (whole == 1 ? QStringLiteral(" minuto") : QStringLiteral(" minuti"));
    }
    // One decimal in the default locale: with a decimal comma, 90 minutes give "1,5" and 120 give
    // "2,0", which the next lines cut to "2". Matching the decimal point together with the zero
    // leaves the zero of a whole "10" alone.
    QString hours = QLocale().toString(minutes / 60, 'f', 1);
    const QString zero = QLocale().decimalPoint() + u'0';
    if (hours.endsWith(zero)) hours.chop(zero.size());
    return QStringLiteral("circa ") + hours + QStringLiteral(" ore");
}

QString IndexingBanner::detail(const IndexingProgress& progress, bool firstIndexing, bool compact) {
    QString text = eta(progress);
    // Each branch of eta() returns some text, so there is a first character to raise.
    text[0] = text[0].toUpper();
    text += u'.';
    if (firstIndexing && !compact)
        text += QStringLiteral(
            " Succede una volta sola: poi leggo solo i file nuovi. Puoi usare il computer "
            "normalmente; le proposte compaiono qui man mano.");
    return text;
}

QString IndexingBanner::accessibleText(const IndexingProgress& progress, bool firstIndexing) {
    return (firstIndexing ? QStringLiteral("Prima lettura") : QStringLiteral("Lettura")) +
           QStringLiteral(" in corso: ") + QString::number(shownDone(progress)) + QStringLiteral(" file su ") +
           QString::number(shownTotal(progress)) + QStringLiteral(", ") + eta(progress);
}

void IndexingBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor back = Palette::accentContainer();
    // Partly transparent, so the tint mixes with whatever lies behind the banner.
    back.setAlphaF(0.6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

}  // namespace qxapp
