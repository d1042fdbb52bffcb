// The content of the main window: the sidebar on the left, the page of the chosen section on
// the right on the surface colour, and the error banner floating over the bottom of the page.
// A new main window starts on the search page with the sidebar shown; nothing of its state
// is kept. A page is built again when another kind of page was shown in between; moving
// from one project to another keeps the project page and changes its project.
//
//   auto* content = new qxapp::MainWindow(model, qxapp::PageFactory::make);   // hosted by the "main" window
//
// Main thread only.
#pragma once

#include "QuillmereApp/Main/Section.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QSplitter;

namespace qxapp {

class AppModel;
class ErrorBanner;
class ModelNotice;
class Sidebar;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 560;
    static constexpr int sidebarMinimum = 200;
    static constexpr int sidebarIdeal = 230;
    static constexpr int sidebarMaximum = 300;

    // Builds the page of a section; handed in by the application, which composes the views.
    using PageMaker = std::function<QWidget*(const Section&, AppModel&)>;

    MainWindow(AppModel& app, PageMaker pages, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return sidebar_; }
    ErrorBanner* errorBanner() const { return banner_; }
    // Shown above the page while the model that reads files is missing, failed or downloading.
    ModelNotice* modelNotice() const { return modelNotice_; }
    // The page shown now, and the section it was built for (none shows the search page).
    QWidget* page() const { return page_; }
    std::optional<Section> section() const { return shown_; }
    // Hides or shows the sidebar column, as the split view's own control does.
    void setSidebarVisible(bool visible);
    // «Nascondi barra laterale» / «Mostra barra laterale», Ctrl+S, for the window's «Vista»
    // menu; its shortcut works wherever the focus is in the window.
    QAction* sidebarAction() const { return sidebarAction_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showSection(const std::optional<Section>& section);

    AppModel& app_;
    PageMaker pages_;
    QSplitter* split_;
    Sidebar* sidebar_;
    QWidget* detail_;
    QWidget* page_ = nullptr;
    ErrorBanner* banner_;
    QAction* sidebarAction_;
    ModelNotice* modelNotice_;
    std::optional<Section> shown_;
};

}  // namespace qxapp
