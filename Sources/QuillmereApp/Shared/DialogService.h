// The modal dialogs the pages open (a folder chooser, a yes-or-cancel question) behind one
// small interface, so that a test hands in answers and no real dialog ever opens.
//
//   auto folder = dialogs.chooseFolder(this, {start, QStringLiteral("Usa questa cartella"), true});
//   if (folder) app.changeFolder(record, folder->toStdString());
//   if (dialogs.confirm(this, {title, message, QStringLiteral("Annulla la giornata")})) ...
//
// The calls run a nested event loop: a caller copies whatever it needs from the model before
// asking, since the model's lists may change meanwhile. Main thread only.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace qxapp {

class DialogService {
public:
    struct FolderRequest {
        QString startFolder;
        QString prompt;          // the confirm button's text
        bool canCreate = false;  // whether the user may make a new folder
    };
    struct Question {
        QString title;
        QString message;
        QString action;  // the confirming button; a cancel button is always added
    };

    virtual ~DialogService() = default;
    // The chosen folder's path, or none when cancelled.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const FolderRequest& request) = 0;
    virtual bool confirm(QWidget* parent, const Question& question) = 0;

    // The process's real dialogs (QFileDialog, QMessageBox).
    static DialogService& standard();
};

}  // namespace qxapp
