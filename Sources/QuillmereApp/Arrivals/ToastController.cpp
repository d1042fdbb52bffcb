/*
 * Keeps one panel, created at the first show() and reused, and swaps a new view into it for each
 * toast. show() fills, sizes, places and announces the panel, then schedules hide(); the timer,
 * the button in the toast and outside callers all end in that same hide(). The panel, the toast
 * shown and the pending task are the shared state, and hide() may be called with none of them set.
 */
#include "QuillmereApp/Arrivals/ToastController.h"

#include "QuillmereApp/Arrivals/ToastView.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace qxapp {

QString ToastController::announcement(const Toast& toast) {
    return toast.title + QStringLiteral(". Si può annullare dalla Cronologia.");
}

ToastController::ToastController(AppModel& app, std::shared_ptr<AppClock> clock, QObject* parent)
    : QObject(parent), app_(app), clock_(clock ? std::move(clock) : std::make_shared<SystemAppClock>()) {}

ToastController::~ToastController() {
    // The panel is a window without a parent, so nothing else deletes it; the view inside goes
    // with it.
    delete panel_;
}

bool ToastController::isVisible() const {
    return panel_ && panel_->isVisible();
}

void ToastController::show(const Toast& toast) {
    if (!panel_) {
        panel_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint);
        panel_->setAttribute(Qt::WA_TranslucentBackground);
        panel_->setAttribute(Qt::WA_ShowWithoutActivating);
        panel_->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QVBoxLayout(panel_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The old content may be running the very click that led here: it goes later, not now.
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
    // The callbacks below may run after the controller is gone, so they hold a guarded pointer and
    // test it before use.
    QPointer<ToastController> self(this);
    // Copied because the toast is a reference that may not live until the click. Without a batch
    // the click just hides the panel.
    const std::optional<qx::Uuid> batch = toast.batch;
    view_ = new ToastView(toast, [self, batch] {
        if (self && batch) self->app_.undoBatch(*batch);
        if (self) self->hide();
    });
    panel_->layout()->addWidget(view_);
    panel_->setFixedSize(ToastView::width, view_->sizeHint().height());
    shown_ = toast;

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect visible = screen->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1. On an area 1920 px wide from 0,
        // a 300 px panel goes to 1919 + 1 - 300 - 4 = 1616 and leaves 4 px free.
        panel_->move(visible.right() + 1 - panel_->width() - screenInset,
                     visible.bottom() + 1 - panel_->height() - screenInset);
    }
    panel_->show();

    panel_->setAccessibleName(announcement(toast));
    QAccessibleEvent alert(panel_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);

    // Without this the earlier toast's timer would close the new one early: shown at 5 s, it would
    // vanish at 8 s instead of 13 s.
    if (hideTask_) hideTask_->cancel();
    hideTask_ = clock_->schedule(showFor, this, [self] {
        if (self) self->hide();
    });
}

void ToastController::hide() {
    if (hideTask_) {
        hideTask_->cancel();
        hideTask_.reset();
    }
    if (panel_) panel_->hide();
    // Only the toast this panel showed: a newer one waits to be seen.
    if (shown_ && app_.toast() && app_.toast()->id == shown_->id) app_.setToast(std::nullopt);
    shown_.reset();
}

}  // namespace qxapp
