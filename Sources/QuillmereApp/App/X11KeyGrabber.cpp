#include "QuillmereApp/App/X11KeyGrabber.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <optional>

namespace qxapp {

namespace {

// X keysyms for the keys a shortcut may use. Letters map to their lower-case keysym, which
// is how X names the unshifted key.
std::optional<xcb_keysym_t> keysymOf(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return xcb_keysym_t(XK_a + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return xcb_keysym_t(XK_0 + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return xcb_keysym_t(XK_F1 + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Space: return XK_space;
        case Qt::Key_Return: return XK_Return;
        case Qt::Key_Enter: return XK_KP_Enter;
        case Qt::Key_Tab: return XK_Tab;
        case Qt::Key_Escape: return XK_Escape;
        case Qt::Key_Backspace: return XK_BackSpace;
        case Qt::Key_Insert: return XK_Insert;
        case Qt::Key_Delete: return XK_Delete;
        case Qt::Key_Home: return XK_Home;
        case Qt::Key_End: return XK_End;
        case Qt::Key_PageUp: return XK_Prior;
        case Qt::Key_PageDown: return XK_Next;
        case Qt::Key_Left: return XK_Left;
        case Qt::Key_Right: return XK_Right;
        case Qt::Key_Up: return XK_Up;
        case Qt::Key_Down: return XK_Down;
        case Qt::Key_Comma: return XK_comma;
        case Qt::Key_Period: return XK_period;
        case Qt::Key_Slash: return XK_slash;
        case Qt::Key_Semicolon: return XK_semicolon;
        case Qt::Key_Minus: return XK_minus;
        case Qt::Key_Equal: return XK_equal;
        default: return std::nullopt;
    }
}

uint16_t maskOf(Qt::KeyboardModifiers modifiers) {
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
    return mask;
}

// Num Lock (Mod2) and Caps Lock change the modifier state without changing the chord.
constexpr uint16_t lockMasks[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
constexpr uint16_t chordMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

}  // namespace

std::unique_ptr<KeyGrabber> KeyGrabber::forThisSession() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        xcb_connection_t* connection = x11->connection();
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem > 0) return std::make_unique<X11KeyGrabber>(connection, screens.data->root);
    }
    struct NoGrab final : KeyGrabber {
        bool grab(const QKeySequence&) override { return false; }
        bool canGrab() const override { return false; }
    };
    return std::make_unique<NoGrab>();
}

X11KeyGrabber::X11KeyGrabber(xcb_connection_t* connection, uint32_t root, QObject* parent)
    : KeyGrabber(parent), connection_(connection), root_(root) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrabber::~X11KeyGrabber() {
    release();
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11KeyGrabber::release() {
    for (uint8_t code : keycodes_) {
        for (uint16_t lock : lockMasks) xcb_ungrab_key(connection_, code, root_, modifiers_ | lock);
    }
    keycodes_.clear();
    pressed_ = false;
    xcb_flush(connection_);
}

bool X11KeyGrabber::grab(const QKeySequence& keys) {
    release();
    if (keys.isEmpty()) return true;
    const QKeyCombination chord = keys[0];
    const auto keysym = keysymOf(int(chord.key()));
    if (!keysym) return false;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    if (!symbols) return false;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, *keysym);
    xcb_key_symbols_free(symbols);
    if (!codes) return false;

    modifiers_ = maskOf(chord.keyboardModifiers());
    bool grabbed = true;
    for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
        keycodes_.push_back(*code);
        for (uint16_t lock : lockMasks) {
            // owner_events false: while the grab is active the keys are reported on the root
            // window, even when one of our own windows has the focus.
            auto cookie = xcb_grab_key_checked(connection_, 0, root_, modifiers_ | lock, *code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                grabbed = false;  // BadAccess: another program holds this chord
                std::free(error);
            }
        }
    }
    std::free(codes);
    if (!grabbed || keycodes_.empty()) {
        release();
        return false;
    }
    return true;
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || keycodes_.empty()) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The chord is ours wherever X reports it: on the root window for other programs' focus,
    // and on one of our windows when a Quillmere window has the focus (an X server may
    // report it there whatever the grab asked).
    bool ours = false;
    for (uint8_t code : keycodes_) ours = ours || code == key->detail;
    if (!ours) return false;
    if (type == XCB_KEY_PRESS) {
        pressed_ = (key->state & chordMasks) == modifiers_;
        return pressed_;
    }
    // The modifiers may be let go first, so the release is matched by its key alone.
    if (!pressed_) return false;
    pressed_ = false;
    emit released();
    return true;
}

}  // namespace qxapp
