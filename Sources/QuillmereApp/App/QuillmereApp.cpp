/*
 * Owns the commands, builds the windows and places them on the screen. The constructor makes the
 * delegate first, because the actions, the tray label and the windows all take the model from it;
 * launch() then runs the delegate's start sequence. open() looks a window up by object name among
 * Qt's top-level widgets, builds it if absent and brings it forward, so no pointers to scene
 * windows are stored. Geometry goes through availableArea() and fitted(), while the tray popup has
 * its own placement.
 */
#include "QuillmereApp/App/QuillmereApp.h"

#include "QuillmereApp/App/MenuBarLabel.h"
#include "QuillmereApp/App/PageFactory.h"
#include "QuillmereApp/App/SettingsView.h"
#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/App/Updater.h"
#include "QuillmereApp/Design/KeyHints.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Main/MainWindow.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Onboarding/OnboardingView.h"
#include "QuillmereApp/Shared/UndoLastAction.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(shellLog)

namespace qxapp {

namespace {

// A top-level window of a scene: its id is its object name; closing deletes it.
template <typename Window>
Window* sceneWindow(const QString& id, const QString& title) {
    auto* window = new Window;
    // window() finds scenes by this name, so it must equal the id that open() was given.
    window->setObjectName(id);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

}  // namespace

QuillmereApp::QuillmereApp(AppDelegate::Setup setup, QObject* parent) : QObject(parent) {
    delegate_ = std::make_unique<AppDelegate>(std::move(setup));
    // By default Qt ends the application when its last window closes; here the tray must outlive
    // them.
    QApplication::setQuitOnLastWindowClosed(false);

    checkForUpdates_ = new QAction(QStringLiteral("Controlla aggiornamenti…"), this);
    checkForUpdates_->setEnabled(Updater::shared().isAvailable());
    connect(checkForUpdates_, &QAction::triggered, this, [] { Updater::shared().checkForUpdates(); });

    search_ = new QAction(QStringLiteral("Cerca…"), this);
    search_->setShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_F));
    connect(search_, &QAction::triggered, this, [this] {
        // The panel may not exist, in which case the command does nothing.
        if (QuickSearchPanel* panel = delegate_->quickSearch()) panel->show();
    });

    undoLast_ = UndoLastAction::of(delegate_->app());

    settings_ = new QAction(QStringLiteral("Impostazioni…"), this);
    settings_->setShortcut(QKeySequence::Preferences);
    connect(settings_, &QAction::triggered, this, [this] { open(QStringLiteral("settings")); });

    openMain_ = new QAction(QStringLiteral("Apri Quillmere"), this);
    connect(openMain_, &QAction::triggered, this, [this] { delegate_->openWindow(QStringLiteral("main")); });

    quit_ = new QAction(QStringLiteral("Esci da Quillmere"), this);
    quit_->setShortcut(QKeySequence::Quit);
    connect(quit_, &QAction::triggered, this, &QuillmereApp::quit);
    // The event loop can end without passing through quit(); this gives the delegate its call in
    // that case too. The same call can therefore arrive by both routes.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delegate_->applicationWillTerminate(); });

    label_ = std::make_unique<MenuBarLabel>(delegate_->app(), [this](const QString& id) { open(id); });
    buildTrayMenu();
    // The label keeps a plain pointer to the menu, which stays owned by trayMenu_.
    label_->setMenu(trayMenu_.get());
    connect(label_.get(), &MenuBarLabel::activated, this, &QuillmereApp::toggleTrayWindow);
}

QuillmereApp::~QuillmereApp() {
    // The windows hold references to the model, so they go before the members that own it are
    // destroyed. window() returns null for a scene that is not open, and deleting null does
    // nothing.
    for (const QString& id : {QStringLiteral("main"), QStringLiteral("onboarding"), QStringLiteral("settings")}) {
        delete window(id);
    }
    delete trayWindow_;
}

void QuillmereApp::launch() {
    delegate_->applicationWillFinishLaunching();
    delegate_->applicationDidFinishLaunching();
    refreshTrayMenu();  // the global shortcut is grabbed by now
    Updater::shared().startupCheck();
}

// A closed window marked WA_DeleteOnClose stays in Qt's list until its deferred deletion runs.
// Hidden ones are skipped, so open() builds a new window instead of reviving a dying one. For the
// same reason a scene just built is not found until it has been shown.
QWidget* QuillmereApp::window(const QString& id) const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == id && !(widget->testAttribute(Qt::WA_DeleteOnClose) && !widget->isVisible()))
            return widget;
    }
    return nullptr;
}

// At most one window exists per open scene: a second call with the same id raises the first. An
// unknown id that matches no window is ignored.
void QuillmereApp::open(const QString& id) {
    QWidget* shown = window(id);
    if (!shown) {
        if (id == u"main")
            shown = buildMain();
        else if (id == u"onboarding")
            shown = buildOnboarding();
        else if (id == u"settings")
            shown = buildSettings();
        else
            return;
    }
    // The builders only create and place a window; new and existing ones alike are brought up
    // here.
    AppDelegate::bringForward(shown);
    if (id == u"main") qCInfo(shellLog, "finestra principale mostrata");
}

QRect QuillmereApp::availableArea(const QWidget* near) {
    // Each step is a fallback for the one before. The pointer can be outside every screen, and
    // with no screen at all a fixed rectangle keeps the placement arithmetic going.
    QScreen* screen = near && near->isVisible() ? near->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// Example: 1160 × 740 wanted on a 1366 × 768 area at the origin. Removing the margins leaves 1350
// × 720 at (8, 40), so the size becomes 1160 × 720 and centring puts it at (103, 40), already
// inside the limits.
QRect QuillmereApp::fitted(QSize wanted, const QRect& available, std::optional<QPoint> centre) {
    // The window manager adds its frame around the client area: the client keeps room for it.
    const QRect room = available.marginsRemoved(frameAllowance);
    const QSize size = wanted.boundedTo(room.size());
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(centre.value_or(room.center()));
    // QRect::right() is left + width - 1, hence the + 1. std::max keeps the upper limit from
    // dropping below the lower one, which std::clamp does not allow.
    placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() - size.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() - size.height() + 1)));
    return placed;
}

QWidget* QuillmereApp::buildMain() {
    auto* window = sceneWindow<QMainWindow>(QStringLiteral("main"), QStringLiteral("Quillmere"));
    auto* content = new MainWindow(delegate_->app(), PageFactory::make, window);
    window->setCentralWidget(content);
    // The menus are filled before measuring, since the menu bar's height hint and the window's
    // minimum depend on them.
    fillMenuBar(window->menuBar());
    window->menuBar()->addMenu(QStringLiteral("Vista"))->addAction(content->sidebarAction());
    // The ideal size, within the screen (at 1366×768 the ideal height does not fit).
    const QRect area = availableArea(nullptr);
    // The menu bar's height is added on top, so the content itself gets the full 720 where the
    // screen allows.
    const QSize wanted(mainWidth, mainHeight + window->menuBar()->sizeHint().height());
    // The minimum is capped by the screen as well; otherwise a large minimum would override the
    // fitted geometry set next.
    window->setMinimumSize(window->minimumSizeHint().boundedTo(area.marginsRemoved(frameAllowance).size()));
    window->setGeometry(fitted(wanted, area));
    return window;
}

// Needs label_ to be set up by the constructor only afterwards, for setMenu(); the menu itself
// depends on delegate_ and openMain_. openMain_ can be shared with the menu because it carries no
// key shortcut.
void QuillmereApp::buildTrayMenu() {
    // The window's key shortcuts (Ctrl+Alt+F, Ctrl+Q) work only inside a Quillmere window: the
    // tray menu has actions of its own that show none, except the global shortcut of the
    // panel, which works from anywhere, when it is really grabbed.
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addAction(openMain_);
    // This entry and the download one are kept in members because refreshTrayMenu() changes their
    // text and visibility.
    traySearch_ = trayMenu_->addAction(QStringLiteral("Cerca…"), this, [this] {
        if (QuickSearchPanel* panel = delegate_->quickSearch()) panel->show();
    });
    trayDownload_ = trayMenu_->addAction(QStringLiteral("Scarica il modello che legge i file"), this,
                                         [this] { delegate_->app().installModels(); });
    trayMenu_->addAction(QStringLiteral("Impostazioni…"), this, [this] { open(QStringLiteral("settings")); });
    trayMenu_->addSeparator();
    trayMenu_->addAction(QStringLiteral("Esci da Quillmere"), this, &QuillmereApp::quit);
    // The state shown is read again at each opening, so no signal has to report a change of
    // shortcut or model.
    connect(trayMenu_.get(), &QMenu::aboutToShow, this, &QuillmereApp::refreshTrayMenu);
    refreshTrayMenu();
}

void QuillmereApp::refreshTrayMenu() {
    QString search = QStringLiteral("Cerca…");
    // shortcutsReady() is tested before shortcuts() is used: the first refresh comes from the
    // constructor, before launch(). Without an active grab the entry reads just "Cerca…".
    const QString name = QString::fromLatin1(ShortcutRegistry::quickSearch);
    // Shown in the menu's shortcut column, but not bound: the grab itself answers the keys.
    if (delegate_->shortcutsReady() && delegate_->shortcuts().isActive(name))
        search += u'\t' + KeyHints::text(ShortcutRegistry::shortcut(name));
    traySearch_->setText(search);
    const ModelState& state = delegate_->app().modelState();
    // The download is offered only while it would start something: the entry disappears when the
    // model is ready and while it is being fetched.
    trayDownload_->setVisible(!state.isReady() && !state.isDownloading());
}

// QMenu does not take over actions added this way, so they survive when the main window is closed
// and serve the next one, with the same enabled state and shortcuts.
void QuillmereApp::fillMenuBar(QMenuBar* bar) {
    QMenu* application = bar->addMenu(QStringLiteral("Quillmere"));
    application->addAction(checkForUpdates_);
    application->addAction(search_);
    application->addSeparator();
    application->addAction(settings_);
    application->addSeparator();
    application->addAction(quit_);
    QMenu* edit = bar->addMenu(QStringLiteral("Modifica"));
    edit->addAction(undoLast_);
}

QWidget* QuillmereApp::buildOnboarding() {
    auto* window = sceneWindow<QWidget>(QStringLiteral("onboarding"), QStringLiteral("Benvenuto in Quillmere"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback lives in the panel and may be called when the delegate is gone; the guarded
    // pointer then turns it into a no-op.
    QPointer<AppDelegate> delegate(delegate_.get());
    QWidget* content = ShellPanels::onboarding(delegate_->app(), [delegate] {
        if (delegate) delegate->finishOnboarding();
    });
    layout->addWidget(content);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // as large as its content, no larger
    const QRect area = availableArea(nullptr);
    // The limit must be set before adjustSize() measures the window. On an area 768 pixels high it
    // is 768 - 40 - 8 = 720.
    if (auto* view = qobject_cast<OnboardingView*>(content))
        view->setHeightLimit(area.height() - frameAllowance.top() - frameAllowance.bottom());
    window->adjustSize();
    // Only the position is used, because the layout already fixes the size.
    window->move(fitted(window->size(), area).topLeft());
    return window;
}

QWidget* QuillmereApp::buildSettings() {
    auto* window = sceneWindow<QWidget>(QStringLiteral("settings"), QStringLiteral("Impostazioni"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView(delegate_->app().settings(), delegate_->app(), &delegate_->shortcuts(),
                                       Updater::shared(), LoginItem(), window));
    // Esc closes it, as it does any dialog.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(close, &QShortcut::activated, window, &QWidget::close);
    // Centred on the window it was opened from (the main window when shown), else on the
    // screen; never left to the window manager, which may put it in a corner or half off.
    window->adjustSize();
    // The local variable hides the method of the same name, hence this->.
    QWidget* over = this->window(QStringLiteral("main"));
    if (over && !over->isVisible()) over = nullptr;
    const QRect area = availableArea(over);
    // With a main window the wanted centre is its middle, and fitted() still pushes the result
    // back inside the screen when the main window sits near an edge.
    window->move(fitted(window->size(), area, over ? std::optional(over->geometry().center()) : std::nullopt).topLeft());
    return window;
}

// Shows the popup on one click and closes it on the next. Closing deletes the widget, which clears
// the guarded pointer, so a later click builds a new one with the current palette.
void QuillmereApp::toggleTrayWindow() {
    if (trayWindow_ && trayWindow_->isVisible()) {
        trayWindow_->close();
        return;
    }
    if (!trayWindow_) {
        trayWindow_ = new QWidget(nullptr, Qt::Popup);
        trayWindow_->setObjectName(QStringLiteral("tray"));
        trayWindow_->setAttribute(Qt::WA_DeleteOnClose);
        trayWindow_->setAutoFillBackground(true);
        trayWindow_->setPalette(Palette::qPalette(Palette::scheme()));
        auto* layout = new QVBoxLayout(trayWindow_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(ShellPanels::arrivals(delegate_->app(), true));
    }
    // The size has to be settled first, because the placement below uses width and height.
    trayWindow_->adjustSize();
    // Under the tray icon when the desktop says where it is, else under the pointer.
    QRect anchor = label_->tray() ? label_->tray()->geometry() : QRect();
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) area = screen->availableGeometry();
    // Centred below the icon with a gap of 4. For a 24 × 24 icon at (1300, 0) and a popup 360
    // wide, x starts at 1311 - 180 = 1131 and y at 27; on a screen 1366 wide x is then limited to
    // 1365 - 360 = 1005.
    QPoint at(anchor.center().x() - trayWindow_->width() / 2, anchor.bottom() + 4);
    // With the panel at the bottom there is no room below, so the popup goes above the icon.
    if (at.y() + trayWindow_->height() > area.bottom()) at.setY(anchor.top() - 4 - trayWindow_->height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - trayWindow_->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - trayWindow_->height())));
    trayWindow_->move(at);
    trayWindow_->show();
}

// Ending the process is left to the delegate; nothing here stops the event loop.
void QuillmereApp::quit() {
    delegate_->applicationWillTerminate();
}

}  // namespace qxapp
