// The X11 key grab through xcb: grabs one chord on the root window (also with Num Lock and
// Caps Lock on, which X counts as modifiers) and reports its release. Built only where the
// application runs on the xcb platform; see KeyGrabber.
#pragma once

#include "QuillmereApp/App/KeyGrabber.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace qxapp {

class X11KeyGrabber final : public KeyGrabber, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `connection` belongs to the application and outlives this object.
    X11KeyGrabber(xcb_connection_t* connection, uint32_t root, QObject* parent = nullptr);
    ~X11KeyGrabber() override;

    bool grab(const QKeySequence& keys) override;
    bool canGrab() const override { return true; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void release();

    xcb_connection_t* connection_;
    uint32_t root_;
    std::vector<uint8_t> keycodes_;  // the codes of the grabbed key (a keysym may have several)
    uint16_t modifiers_ = 0;
    bool pressed_ = false;
};

}  // namespace qxapp
