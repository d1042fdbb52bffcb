/*
 * Lays out the sidebar and the detail column in a splitter and swaps the page in the detail
 * column. A section chosen in the sidebar reaches showSection(), which has pages_ build the page
 * when the section differs from the one shown. The error banner is a child of the detail column
 * but outside its layout, so the event filter places it and keeps it on top. The filter also
 * paints the column's background, while paintEvent() paints the window's own.
 */
#include "QuillmereApp/Main/MainWindow.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/ErrorBanner.h"
#include "QuillmereApp/Main/Sidebar.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

namespace qxapp {

MainWindow::MainWindow(AppModel& app, PageMaker pages, QWidget* parent)
    : QWidget(parent), app_(app), pages_(std::move(pages)) {
    setMinimumSize(minimumWidth, minimumHeight);
    setFont(Typography::body());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(true);
    split_->setHandleWidth(1);
    sidebar_ = new Sidebar(app, split_);
    sidebar_->setMinimumWidth(sidebarMinimum);
    sidebar_->setMaximumWidth(sidebarMaximum);
    detail_ = new QWidget(split_);
    detail_->setAutoFillBackground(false);
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detail_->installEventFilter(this);
    // Above every page: without the model no file is read, whatever page is open.
    modelNotice_ = new ModelNotice(app, ModelNotice::Shape::row, detail_);
    modelNotice_->setContentsMargins(24, 16, 24, 4);
    detailLayout->addWidget(modelNotice_);
    split_->addWidget(sidebar_);
    split_->addWidget(detail_);
    // Extra width goes to the page; the sidebar keeps its own until the user drags the handle.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({sidebarIdeal, minimumWidth - sidebarIdeal});
    // Overrides the general setting above for the page alone, so only the sidebar can be dragged
    // shut. It needs the widgets added first, since it goes by index.
    split_->setCollapsible(1, false);
    layout->addWidget(split_);

    banner_ = new ErrorBanner(app, detail_);
    sidebarAction_ = new QAction(this);
    sidebarAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    sidebarAction_->setShortcutContext(Qt::WindowShortcut);
    // isHidden() is the sidebar's own flag, so the toggle is right even while the window itself is
    // not on screen.
    connect(sidebarAction_, &QAction::triggered, this, [this] { setSidebarVisible(sidebar_->isHidden()); });
    addAction(sidebarAction_);
    connect(sidebar_, &Sidebar::sectionChanged, this, &MainWindow::showSection);
    Palette::repaintOnChange(this);
    Palette::repaintOnChange(detail_);
    // These two calls come last: showSection() raises banner_ and setSidebarVisible() writes to
    // sidebarAction_, so both must exist.
    showSection(sidebar_->section());
    setSidebarVisible(true);
}

// No section counts as search. Going from none to search therefore keeps the page and only updates
// shown_, so section() still reports the actual choice.
void MainWindow::showSection(const std::optional<Section>& section) {
    const Section wanted = section.value_or(Section{Section::Kind::search});
    const Section current = shown_.value_or(Section{Section::Kind::search});
    if (page_ && wanted == current) {
        shown_ = section;
        return;
    }
    QWidget* next = pages_(wanted, app_);
    next->setParent(detail_);
    detail_->layout()->addWidget(next);
    if (page_) {
        detail_->layout()->removeWidget(page_);
        // Deletion waits for the event loop, so a page whose own handler led here is not destroyed
        // while that handler runs.
        page_->deleteLater();
    }
    page_ = next;
    // setParent() leaves a widget hidden and stacks it above its older siblings, hence the show()
    // here and the raise() of the banner below.
    page_->show();
    shown_ = section;
    banner_->raise();
}

void MainWindow::setSidebarVisible(bool visible) {
    sidebar_->setVisible(visible);
    sidebarAction_->setText(visible ? QStringLiteral("Nascondi barra laterale")
                                    : QStringLiteral("Mostra barra laterale"));
    // paintEvent() draws the divider only beside a visible sidebar, so the window has to repaint.
    update();
}

// Events are watched and passed on, so detail_ still handles them itself. The background is
// painted here before the column's own paint handling.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == detail_) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            banner_->setGeometry(banner_->preferredGeometry(detail_->rect()));
            banner_->raise();
        } else if (event->type() == QEvent::Paint) {
            QPainter painter(detail_);
            painter.fillRect(detail_->rect(), Palette::surface());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surfaceAlt());
    // The line between the sidebar and the page.
    if (sidebar_->isVisible()) {
        // The sidebar's geometry is in splitter coordinates, which match the window's because the
        // layout has no margins.
        painter.fillRect(QRect(sidebar_->geometry().right() + 1, 0, 1, height()), Palette::divider());
    }
}

}  // namespace qxapp
