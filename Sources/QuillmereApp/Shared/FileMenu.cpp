/*
 * Builds a file's menu without showing it, so that a page can append actions before popUp().
 */
#include "QuillmereApp/Shared/FileMenu.h"

#include "QuillmereApp/Model/AppModel.h"

#include <QMenu>

namespace qxapp {

QMenu* FileMenu::make(AppModel& app, const qx::FileRecord& file, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Each action keeps its own copy of the record but only a reference to the app model, which
    // must outlive the menu.
    menu->addAction(QStringLiteral("Apri"), menu, [&app, file] { app.open(file); });
    menu->addAction(QStringLiteral("Mostra nella cartella"), menu, [&app, file] { app.reveal(file); });
    return menu;
}

void FileMenu::popUp(QMenu* menu, const QPoint& globalPosition) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

}  // namespace qxapp
