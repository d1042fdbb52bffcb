// Owns the floating quick-search panel, the search model behind it and the file preview it
// opens. The shell creates one at launch and keeps it for the life of the process:
//
//   auto* quick = new qxapp::QuickSearchController(app, this);
//   shortcut -> quick->toggle();         // the global "quickSearch" shortcut
//   "openQuickSearch", "--search", "Cerca…" -> quick->show();
//
// show() builds the panel on first use, centres it 60 px above the middle of the screen that
// holds the pointer and gives it the keyboard; toggle() hides a panel that is visible and
// active, else shows it; hide() (also Escape, every action that hands a file to another
// program, and a focus loss of more than 0.25 s while no preview is open) empties the model.
// Main thread only.
#pragma once

#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

namespace qxapp {

class AppModel;
class FilePreviewWindow;
class SearchPanel;

class QuickSearchController final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds focusGrace{250};
    static constexpr int raise = 60;

    explicit QuickSearchController(AppModel& app, QObject* parent = nullptr);
    ~QuickSearchController() override;

    void show();
    void toggle();
    void hide();

    QuickSearchModel& model() { return model_; }
    // None until the first show().
    SearchPanel* panel() const;
    FilePreviewWindow* previewWindow() const;
    bool isPanelVisible() const;
    // The file the preview shows, empty before the first preview.
    const QString& previewPath() const { return previewPath_; }

    // Where the panel goes on a screen whose free area is `available`.
    static QPoint placement(const QRect& available, const QSize& panel);

signals:
    // After every hide, whatever its cause.
    void hidden();

private:
    void build();
    void showPreview(const qx::FileRecord& file);
    void focusLost();
    void checkFocus();
    bool previewVisible() const;

    AppModel& app_;
    QuickSearchModel model_;
    QPointer<SearchPanel> panel_;
    QPointer<FilePreviewWindow> preview_;
    QString previewPath_;
    std::shared_ptr<ScheduledWork> focusCheck_;
};

}  // namespace qxapp
