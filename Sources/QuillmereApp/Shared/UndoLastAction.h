// «Annulla l'ultima azione sui file», Ctrl+Alt+Z: the one action that undoes the newest file
// action. The window's «Modifica» menu holds it and the history page names its key, both
// through this action, so the hint can never name a key the menu does not answer. One per
// app model, made on first use and owned by the model, which outlives every window.
//
//   editMenu->addAction(qxapp::UndoLastAction::of(app));
//   const QString hint = qxapp::KeyActions::hint(qxapp::UndoLastAction::of(app));   // "Ctrl+Alt+Z"
//
// Main thread only.
#pragma once

class QAction;

namespace qxapp {

class AppModel;

class UndoLastAction final {
public:
    static QAction* of(AppModel& app);
};

}  // namespace qxapp
