// The context menu of a file in a list of results: it opens with "Apri" and "Mostra nella
// cartella", and each page adds the actions of its own place below them.
//
//   QMenu* menu = qxapp::FileMenu::make(app, record, this);
//   menu->addAction(QStringLiteral("Togli dal progetto"), this, [=] { ... });
//   qxapp::FileMenu::popUp(menu, globalPosition);   // deleted once closed
//
// Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

class QMenu;
class QPoint;
class QWidget;

namespace qxapp {

class AppModel;

class FileMenu final {
public:
    // A new menu owned by `parent` whose two actions call the app model on `file`.
    static QMenu* make(AppModel& app, const qx::FileRecord& file, QWidget* parent);
    // Shows `menu` at a global position; it deletes itself when it closes.
    static void popUp(QMenu* menu, const QPoint& globalPosition);
};

}  // namespace qxapp
