// The global shortcut that opens the quick-search panel: its default, Ctrl+Alt+Space, and the
// chord the user recorded, kept in the settings (AppSettings::quickSearchShortcutKey) as
// portable text. The one place that reads and writes that setting: the shortcut registry grabs
// what it says, the onboarding records it, the hints show it.
//
//   if (auto keys = qxapp::QuickSearchShortcut::recorded()) ...   // none: the default applies
//   qxapp::QuickSearchShortcut::record(QKeySequence("Ctrl+Alt+K"));  // on disk at once
//
// Main thread only (the settings).
#pragma once

#include <QKeySequence>

#include <optional>

namespace qxapp {

struct QuickSearchShortcut {
    // The shortcut's name among the global shortcuts, which is also its settings key.
    static constexpr const char* name = "quickSearch";
    static QKeySequence defaultKeys() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Space); }
    // The recorded chord: none when nothing was ever recorded; an empty sequence when the
    // user cleared it.
    static std::optional<QKeySequence> recorded();
    // The chord in force: the recorded one (empty when cleared), else the default.
    static QKeySequence inForce() { return recorded().value_or(defaultKeys()); }
    // Records `keys` (empty clears it) and writes it to disk at once.
    static void record(const QKeySequence& keys);
};

}  // namespace qxapp
