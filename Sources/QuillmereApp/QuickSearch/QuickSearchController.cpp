/*
 * Runs the life of the search panel: builds it on first use, places and raises it, hides it when
 * focus is really lost, and opens the file preview beside it. The view calls back into hide() and
 * the preview through guarded pointers. Every way of hiding goes through hide(), which also resets
 * the model and emits the signal. Losing focus only starts a timer, and the decision is taken when
 * it fires.
 */
#include "QuillmereApp/QuickSearch/QuickSearchController.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"
#include "QuillmereApp/QuickSearch/QuickSearchView.h"
#include "QuillmereApp/QuickSearch/SearchPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace qxapp {

QuickSearchController::QuickSearchController(AppModel& app, QObject* parent)
    : QObject(parent), app_(app), model_(app) {}

QuickSearchController::~QuickSearchController() {
    if (focusCheck_) focusCheck_->cancel();
    // Deleted here, before the members go, because the view inside the panel holds a reference to
    // model_. If the panel is already gone the pointer is null and the delete does nothing.
    delete panel_;
    delete preview_;
}

// Works in fractions until the final cut to whole pixels. For a 680 x 480 panel on a free area of
// 1920 x 1040 at the origin: x = 960 - 340 = 620, y = 520 - 240 - 60 = 220.
QPoint QuickSearchController::placement(const QRect& available, const QSize& panel) {
    const QPointF centre = QRectF(available).center();
    return QPoint(int(centre.x() - panel.width() / 2.0), int(centre.y() - panel.height() / 2.0) - raise);
}

void QuickSearchController::build() {
    QPointer<QuickSearchController> self(this);
    auto* view = new QuickSearchView(
        model_, app_,
        [self] {
            if (self) self->hide();
        },
        [self](const qx::FileRecord& file) {
            if (self) self->showPreview(file);
        });
    panel_ = new SearchPanel(view);
    connect(panel_, &SearchPanel::deactivated, this, &QuickSearchController::focusLost);
}

SearchPanel* QuickSearchController::panel() const {
    return panel_;
}

FilePreviewWindow* QuickSearchController::previewWindow() const {
    return preview_;
}

bool QuickSearchController::isPanelVisible() const {
    return panel_ && panel_->isVisible();
}

void QuickSearchController::show() {
    if (!panel_) build();
    if (!panel_) return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // No screen is found when the pointer lies outside all of them; with no primary screen either,
    // the panel stays where it was.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) panel_->move(placement(screen->availableGeometry(), panel_->size()));
    AppLog::search().info(QStringLiteral("apro il pannello"));
    // Raised in a later turn of the event loop, after whatever the caller still does now.
    QPointer<QuickSearchController> self(this);
    // The panel is looked up again when the timer fires, as it may have been destroyed in between.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->panel_) return;
        SearchPanel* panel = self->panel_;
        panel->show();
        panel->raise();
        panel->activateWindow();
        if (auto* view = qobject_cast<QuickSearchView*>(panel->content())) view->focusField();
        AppLog::search().info(
            QStringLiteral("pannello visibile: %1, attivo: %2").arg(panel->isVisible()).arg(panel->isActiveWindow()));
    });
}

// A panel that is visible but behind another window is brought forward, not hidden.
void QuickSearchController::toggle() {
    if (panel_ && panel_->isVisible() && panel_->isActiveWindow())
        hide();
    else
        show();
}

// Cancels the pending focus check first, so it cannot hide a panel that is shown again within the
// grace time. An open preview is left alone.
void QuickSearchController::hide() {
    if (focusCheck_) focusCheck_->cancel();
    if (panel_) panel_->hide();
    model_.reset();
    emit hidden();
}

void QuickSearchController::focusLost() {
    // Keeps one check pending at most: a new loss restarts the 250 ms.
    if (focusCheck_) focusCheck_->cancel();
    focusCheck_ = app_.clock()->schedule(focusGrace, this, [this] { checkFocus(); });
}

void QuickSearchController::checkFocus() {
    // Focus that came back during the wait, say after 100 ms, leaves the panel up.
    if (!panel_ || !panel_->isVisible() || panel_->isActiveWindow()) return;
    // The panel stays up behind an open preview.
    if (previewVisible()) return;
    AppLog::search().info(QStringLiteral("pannello chiuso: ha perso il fuoco"));
    hide();
}

bool QuickSearchController::previewVisible() const {
    return preview_ && preview_->isVisible();
}

void QuickSearchController::showPreview(const qx::FileRecord& file) {
    previewPath_ = QString::fromStdString(file.path);
    // One window serves all previews and is made again only if it has been destroyed.
    if (!preview_) preview_ = new FilePreviewWindow();
    preview_->showFile(file);
}

}  // namespace qxapp
