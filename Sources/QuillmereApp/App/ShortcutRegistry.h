// The global keyboard shortcuts: each has a name ("quickSearch"), a default chord, the chord
// the user recorded (in the settings, through QuickSearchShortcut), and a key-up handler.
// The application has one: the quick-search panel's; other names hold nothing.
// Storing a chord takes effect at once: the handler's grab follows it.
//
//   qxapp::ShortcutRegistry shortcuts(qxapp::KeyGrabber::forThisSession(), &model.shellSignals());
//   shortcuts.onKeyUp(qxapp::ShortcutRegistry::quickSearch, [] { panel->toggle(); });
//   shortcuts.store(qxapp::ShortcutRegistry::quickSearch, QKeySequence("Ctrl+Alt+K"));
//
// Main thread only.
#pragma once

#include "QuillmereApp/App/KeyGrabber.h"
#include "QuillmereApp/Design/QuickSearchShortcut.h"
#include "QuillmereApp/Model/ShellSignals.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qxapp {

class ShortcutRegistry final : public QObject {
    Q_OBJECT
public:
    // The quick-search panel's shortcut, Ctrl+Alt+Space unless the user recorded another.
    static constexpr const char* quickSearch = QuickSearchShortcut::name;

    // A new quick-search chord is announced on `shell` (when given), for the hints that name it.
    explicit ShortcutRegistry(std::unique_ptr<KeyGrabber> grabber, ShellSignals* shell = nullptr,
                              QObject* parent = nullptr);

    // The chord recorded for `name`: none when nothing was ever recorded (the default
    // applies); an empty sequence when the user cleared it.
    static std::optional<QKeySequence> held(const QString& name);
    // The chord in force: the recorded one, else the default.
    static QKeySequence shortcut(const QString& name);
    static QKeySequence defaultShortcut(const QString& name);

    // Records `keys` for `name` (written to disk at once) and grabs it when a handler exists.
    void store(const QString& name, const QKeySequence& keys);
    // Binds `handler` to the release of the chord of `name`; false when no grab was possible.
    bool onKeyUp(const QString& name, std::function<void()> handler);
    // Grabs again what the settings hold for `name` (another view may have recorded it).
    void reload(const QString& name) { regrab(name); }
    // Whether this session can grab keys at all (X11 yes, Wayland no).
    bool canGrab() const { return grabber_->canGrab(); }
    // Whether the chord of `name` is grabbed now.
    bool isActive(const QString& name) const;

signals:
    void changed(const QString& name);

private:
    struct Binding {
        std::function<void()> handler;
        bool active = false;
    };
    void regrab(const QString& name);

    std::unique_ptr<KeyGrabber> grabber_;  // one grab: the application has one global shortcut
    std::map<QString, Binding> bindings_;
    QPointer<ShellSignals> shellSignals_;
};

}  // namespace qxapp
