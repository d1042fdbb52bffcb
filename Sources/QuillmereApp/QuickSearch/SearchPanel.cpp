#include "QuillmereApp/QuickSearch/SearchPanel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace qxapp {

SearchPanel::SearchPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), content_(content) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Ricerca rapida di Quillmere"));
    setAccessibleName(windowTitle());
    setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
}

bool SearchPanel::hasCompositor() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Not X11 (Wayland, offscreen): the platform itself draws translucent windows, or nothing
    // is shown at all; either way the margin does no harm.
    if (!x11 || !x11->connection()) return true;
    xcb_connection_t* connection = x11->connection();
    // A compositing manager owns the selection "_NET_WM_CM_S<n>" of the screen it composites.
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int n = 0; n < screens; ++n) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(n);
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()), nullptr);
        if (!atom) continue;
        const xcb_atom_t selection = atom->atom;
        std::free(atom);
        if (selection == XCB_ATOM_NONE) continue;  // never interned: nobody ever owned it
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        if (owned) return true;
    }
    return false;
}

QRect SearchPanel::cardRect() const {
    const QMargins around = content_->layout() ? content_->layout()->contentsMargins() : QMargins();
    return content_->geometry().marginsRemoved(around);
}

void SearchPanel::fitToCompositing() {
    // Without a compositor the transparent room around the card (kept for its shadow) comes
    // out as a solid black frame: the window is cut to the card itself instead.
    if (hasCompositor()) {
        clearMask();
        return;
    }
    QPainterPath card;
    card.addRoundedRect(QRectF(cardRect()), cornerRadius, cornerRadius);
    setMask(QRegion(card.toFillPolygon().toPolygon()));
}

void SearchPanel::showEvent(QShowEvent* event) {
    layout()->activate();  // the card's place is known before the first frame
    fitToCompositing();
    QWidget::showEvent(event);
}

void SearchPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) emit deactivated();
}

void SearchPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) grab_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void SearchPanel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - grab_);
}

}  // namespace qxapp
