/*
 * Ties named shortcuts to handlers through a single key grabber. Recorded chords live in
 * QuickSearchShortcut, while the bindings here hold just the handler and whether its grab
 * succeeded, so regrab() reads the chord afresh each time.
 */
#include "QuillmereApp/App/ShortcutRegistry.h"

#include "QuillmereApp/Design/QuickSearchShortcut.h"

namespace qxapp {

ShortcutRegistry::ShortcutRegistry(std::unique_ptr<KeyGrabber> grabber, ShellSignals* shell, QObject* parent)
    : QObject(parent), grabber_(std::move(grabber)), shellSignals_(shell) {
    // The unique_ptr must be the sole owner; a QObject parent would delete the grabber a second
    // time.
    grabber_->setParent(nullptr);
    connect(grabber_.get(), &KeyGrabber::released, this, [this] {
        // The signal is handled without a name, so the handler of every active binding runs.
        for (auto& [name, binding] : bindings_) {
            if (binding.active && binding.handler) binding.handler();
        }
    });
}

std::optional<QKeySequence> ShortcutRegistry::held(const QString& name) {
    if (name == QLatin1String(quickSearch)) return QuickSearchShortcut::recorded();
    return std::nullopt;
}

QKeySequence ShortcutRegistry::defaultShortcut(const QString& name) {
    if (name == QLatin1String(quickSearch)) return QuickSearchShortcut::defaultKeys();
    return {};
}

QKeySequence ShortcutRegistry::shortcut(const QString& name) {
    // Only a missing record falls back to the default; a recorded empty sequence is a value and
    // stays empty.
    return held(name).value_or(defaultShortcut(name));
}

void ShortcutRegistry::store(const QString& name, const QKeySequence& keys) {
    if (name == QLatin1String(quickSearch)) QuickSearchShortcut::record(keys);
    // Must follow the recording, because the new chord is read back from there, and precede the
    // signals, so listeners find isActive() up to date.
    regrab(name);
    emit changed(name);
    if (name == QLatin1String(quickSearch) && shellSignals_) emit shellSignals_->quickSearchShortcutChanged();
}

bool ShortcutRegistry::onKeyUp(const QString& name, std::function<void()> handler) {
    bindings_[name].handler = std::move(handler);
    regrab(name);
    return bindings_[name].active;
}

bool ShortcutRegistry::isActive(const QString& name) const {
    auto found = bindings_.find(name);
    return found != bindings_.end() && found->second.active;
}

void ShortcutRegistry::regrab(const QString& name) {
    auto found = bindings_.find(name);
    // A chord stored before onKeyUp() is not grabbed yet; onKeyUp() does that later.
    if (found == bindings_.end()) return;
    // grab() comes first so that it is called for a cleared chord too, which never counts as
    // active.
    found->second.active = grabber_->grab(shortcut(name)) && !shortcut(name).isEmpty();
}

}  // namespace qxapp
