// What the parts of the application ask of the shell, and what the shell tells them, as typed
// signals of one object the app model carries: views reach it through the model they already
// hold, and the shell (windows, panels, tray icon) listens to it.
//
//   connect(button, &PillButton::clicked, this, [&app] { emit app.shellSignals().openQuickSearchRequested(); });
//   connect(&app.shellSignals(), &ShellSignals::quickSearchShortcutChanged, this, &Hint::refresh);
//
// Delivery is direct, on the emitting thread: the main thread only.
#pragma once

#include <QObject>
#include <QString>

namespace qxapp {

class ShellSignals final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // A view asks for the quick-search panel; the shell shows it.
    void openQuickSearchRequested();
    // The shell found no window with this id ("main", "onboarding", "settings") to bring
    // forward; the tray icon, which is always there, builds and opens it.
    void openWindowRequested(const QString& id);
    // The quick-search shortcut was recorded anew; hints that name it read it again.
    void quickSearchShortcutChanged();
};

}  // namespace qxapp
