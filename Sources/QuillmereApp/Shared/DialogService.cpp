/*
 * Wraps Qt's folder chooser and message box so that callers get a plain path or a yes or no and
 * never hold a dialog.
 */
#include "QuillmereApp/Shared/DialogService.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace qxapp {

namespace {

class StandardDialogs final : public DialogService {
public:
    std::optional<QString> chooseFolder(QWidget* parent, const FolderRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::ReadOnly, !request.canCreate);
        dialog.setDirectory(request.startFolder);
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        // Accepting without a usable path counts as cancelling, so a returned folder is never an
        // empty string.
        if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
        return chosen.first();
    }

    bool confirm(QWidget* parent, const Question& question) override {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Question);
        box.setText(question.title);
        box.setInformativeText(question.message);
        QPushButton* action = box.addButton(question.action, QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Annulla"), QMessageBox::RejectRole);
        box.exec();
        // The pressed button decides, not the result of exec(). Escape or closing the box triggers
        // the only reject-role button and so answers no.
        return box.clickedButton() == action;
    }
};

}  // namespace

DialogService& DialogService::standard() {
    // Built on the first call and kept until the process ends; it has no fields, so every caller
    // can share it.
    static StandardDialogs dialogs;
    return dialogs;
}

}  // namespace qxapp
