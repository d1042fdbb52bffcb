#include "QuillmereApp/App/QuillmereApp.h"

#include "QuillmereApp/App/MenuBarLabel.h"
#include "QuillmereApp/App/PageFactory.h"
#include "QuillmereApp/App/SettingsView.h"
#include "QuillmereApp/App/Updater.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Main/MainWindow.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(shellLog)

namespace qxapp {

namespace {

// A top-level window of a scene: its id is its object name; closing deletes it.
template <typename Window>
Window* sceneWindow(const QString& id, const QString& title) {
    auto* window = new Window;
    window->setObjectName(id);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

}  // namespace

QuillmereApp::QuillmereApp(AppDelegate::Setup setup, QObject* parent) : QObject(parent) {
    delegate_ = std::make_unique<AppDelegate>(std::move(setup));
    QApplication::setQuitOnLastWindowClosed(false);

    checkForUpdates_ = new QAction(QStringLiteral("Controlla aggiornamenti…"), this);
    checkForUpdates_->setEnabled(Updater::shared().isAvailable());
    connect(checkForUpdates_, &QAction::triggered, this, [] { Updater::shared().checkForUpdates(); });

    search_ = new QAction(QStringLiteral("Cerca…"), this);
    search_->setShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_F));
    connect(search_, &QAction::triggered, this, [this] {
        if (QuickSearchPanel* panel = delegate_->quickSearch()) panel->show();
    });

    undoLast_ = new QAction(QStringLiteral("Annulla l'ultima azione sui file"), this);
    undoLast_->setShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Z));
    connect(undoLast_, &QAction::triggered, this, [this] { delegate_->app().undoLast(); });

    settings_ = new QAction(QStringLiteral("Impostazioni…"), this);
    settings_->setShortcut(QKeySequence::Preferences);
    connect(settings_, &QAction::triggered, this, [this] { open(QStringLiteral("settings")); });

    openMain_ = new QAction(QStringLiteral("Apri Quillmere"), this);
    connect(openMain_, &QAction::triggered, this, [this] { delegate_->openWindow(QStringLiteral("main")); });

    quit_ = new QAction(QStringLiteral("Esci da Quillmere"), this);
    quit_->setShortcut(QKeySequence::Quit);
    connect(quit_, &QAction::triggered, this, &QuillmereApp::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delegate_->applicationWillTerminate(); });

    label_ = std::make_unique<MenuBarLabel>(delegate_->app(), [this](const QString& id) { open(id); });
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addAction(openMain_);
    trayMenu_->addAction(search_);
    trayMenu_->addAction(settings_);
    trayMenu_->addSeparator();
    trayMenu_->addAction(quit_);
    label_->setMenu(trayMenu_.get());
    connect(label_.get(), &MenuBarLabel::activated, this, &QuillmereApp::toggleTrayWindow);
}

QuillmereApp::~QuillmereApp() {
    for (const QString& id : {QStringLiteral("main"), QStringLiteral("onboarding"), QStringLiteral("settings")}) {
        delete window(id);
    }
    delete trayWindow_;
}

void QuillmereApp::launch() {
    delegate_->applicationWillFinishLaunching();
    delegate_->applicationDidFinishLaunching();
    Updater::shared().startupCheck();
}

QWidget* QuillmereApp::window(const QString& id) const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == id && !(widget->testAttribute(Qt::WA_DeleteOnClose) && !widget->isVisible()))
            return widget;
    }
    return nullptr;
}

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
    shown->show();
    shown->raise();
    shown->activateWindow();
    if (id == u"main") qCInfo(shellLog, "finestra principale mostrata");
}

QWidget* QuillmereApp::buildMain() {
    auto* window = sceneWindow<QMainWindow>(QStringLiteral("main"), QStringLiteral("Quillmere"));
    auto* content = new MainWindow(delegate_->app(), PageFactory::make, window);
    window->setCentralWidget(content);
    fillMenuBar(window->menuBar());
    window->menuBar()->addMenu(QStringLiteral("Vista"))->addAction(content->sidebarAction());
    window->resize(mainWidth, mainHeight + window->menuBar()->sizeHint().height());
    return window;
}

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
    QPointer<AppDelegate> delegate(delegate_.get());
    QWidget* content = ShellPanels::onboarding(delegate_->app(), [delegate] {
        if (delegate) delegate->finishOnboarding();
    });
    layout->addWidget(content);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // as large as its content, no larger
    return window;
}

QWidget* QuillmereApp::buildSettings() {
    auto* window = sceneWindow<QWidget>(QStringLiteral("settings"), QStringLiteral("Impostazioni"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView(delegate_->app().settings(), delegate_->app(), &delegate_->shortcuts(),
                                       Updater::shared(), LoginItem(), window));
    return window;
}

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
    trayWindow_->adjustSize();
    // Under the tray icon when the desktop says where it is, else under the pointer.
    QRect anchor = label_->tray() ? label_->tray()->geometry() : QRect();
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) area = screen->availableGeometry();
    QPoint at(anchor.center().x() - trayWindow_->width() / 2, anchor.bottom() + 4);
    if (at.y() + trayWindow_->height() > area.bottom()) at.setY(anchor.top() - 4 - trayWindow_->height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - trayWindow_->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - trayWindow_->height())));
    trayWindow_->move(at);
    trayWindow_->show();
}

void QuillmereApp::quit() {
    delegate_->applicationWillTerminate();
}

}  // namespace qxapp
