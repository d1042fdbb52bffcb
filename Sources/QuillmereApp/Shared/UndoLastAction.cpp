/*
 * Finds or creates the QAction that calls undoLast() on a model, using the object name as the
 * lookup key.
 */
#include "QuillmereApp/Shared/UndoLastAction.h"

#include "QuillmereApp/Model/AppModel.h"

#include <QAction>

namespace qxapp {

namespace {

constexpr const char* actionName = "undoLast";

}  // namespace

QAction* UndoLastAction::of(AppModel& app) {
    if (auto* made = app.findChild<QAction*>(QLatin1String(actionName), Qt::FindDirectChildrenOnly)) return made;
    auto* action = new QAction(QStringLiteral("Annulla l'ultima azione sui file"), &app);
    action->setObjectName(QLatin1String(actionName));
    action->setShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Z));
    // The model is also the connection's context, so the captured reference is not used after the
    // model is gone.
    QObject::connect(action, &QAction::triggered, &app, [&app] { app.undoLast(); });
    return action;
}

}  // namespace qxapp
