// A desktop-wide key grab: the part of the global shortcut that talks to the display server.
// On X11 (the xcb platform) X11KeyGrabber grabs the key on the root window; elsewhere
// (Wayland, offscreen) nothing can grab, and the desktop's own shortcut settings must run
// "quillmere --search" instead.
//
// Main thread only.
#pragma once

#include <QKeySequence>
#include <QObject>

#include <memory>

namespace qxapp {

class KeyGrabber : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Replaces the grabbed key with `keys` (one chord); an empty sequence only releases.
    // False when it cannot be grabbed (another program holds it, or no grab is possible).
    virtual bool grab(const QKeySequence& keys) = 0;
    virtual bool canGrab() const = 0;

    // The grabber of this session: X11 when the application runs on xcb, else one that
    // never grabs.
    static std::unique_ptr<KeyGrabber> forThisSession();

signals:
    void released();
};

}  // namespace qxapp
