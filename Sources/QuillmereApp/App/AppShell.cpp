#include "QuillmereApp/App/AppShell.h"

#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/Design/Controls/AppIconView.h"
#include "QuillmereApp/Design/QuickSearchShortcut.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>

#include <cstdlib>

Q_LOGGING_CATEGORY(shellLog, "quillmere.shell")

namespace qxapp {

AppShell::AppShell(Setup setup, QObject* parent) : QObject(parent), options_(setup.options), setup_(std::move(setup)) {
    Typography::registerBrandFont();
    app_ = std::make_unique<AppModel>(setup_.services);
    if (!setup_.exitProcess) setup_.exitProcess = [] { std::_Exit(0); };
}

AppShell::~AppShell() = default;

void AppShell::noteLoginLaunch() {
    // The autostart entry starts Quillmere with "--autostart": that is the login launch.
    launchedAtLogin_ = options_.autostart;
}

void AppShell::launch() {
    QApplication::setWindowIcon(QIcon(AppIconView::pixmap(256)));

    quickSearch_ = setup_.quickSearch(*app_);
    QPointer<AppShell> self(this);
    connect(&app_->shellSignals(), &ShellSignals::openQuickSearchRequested, this, [self] {
        if (self && self->quickSearch_) self->quickSearch_->show();
    });
    toasts_ = setup_.toasts(*app_);

    migrateShortcut();
    shortcuts_ = std::make_unique<ShortcutRegistry>(setup_.grabber(), &app_->shellSignals());
    const bool grabbed = shortcuts_->onKeyUp(QString::fromLatin1(ShortcutRegistry::quickSearch), [self] {
        if (!self) return;
        if (self->quickSearch_) {
            self->quickSearch_->toggle();
            // The panel comes up in a later turn of the event loop: told once it has.
            QTimer::singleShot(0, self, [self] {
                if (self && self->quickSearch_)
                    qCInfo(shellLog, "scorciatoia globale: pannello %s",
                           self->quickSearch_->isShown() ? "aperto" : "chiuso");
            });
        } else {
            qCInfo(shellLog, "scorciatoia globale");
        }
        emit self->shortcutReleased();
    });
    if (grabbed) {
        qCInfo(shellLog, "scorciatoia globale attiva");
    } else {
        qCInfo(shellLog, "scorciatoia globale non disponibile: si lega \"quillmere --search\" nel desktop");
    }

    app_->start();
    observeToasts();

    if (app_->settings().onboardingDone()) {
        // "--search" asks for the panel alone: a main window coming up after it would take the
        // focus, and the panel closes when it loses the focus.
        if (!launchedAtLogin_ && !options_.search) openWindow(QStringLiteral("main"));
    } else {
        QTimer::singleShot(firstRunCloseMs, this, [] {
            if (QWidget* main = findWindow(QStringLiteral("main"), true)) main->close();
        });
        openWindow(QStringLiteral("onboarding"));
    }

    if (options_.search && quickSearch_) quickSearch_->show();
}

void AppShell::migrateShortcut() {
    if (settingsValue::toBool(AppSettings::storedValue(shortcutMigratedKey), false)) return;
    // Alt+Space alone was the first default; it clashes with the window menu of most desktops.
    const auto held = QuickSearchShortcut::recorded();
    if (held && *held == QKeySequence(Qt::AltModifier | Qt::Key_Space))
        QuickSearchShortcut::record(QuickSearchShortcut::defaultKeys());
    AppSettings::storeValue(shortcutMigratedKey, true);
    AppSettings::writeToDisk();
}

void AppShell::observeToasts() {
    observer_.setInterval(toastPollMs);
    connect(&observer_, &QTimer::timeout, this, &AppShell::pollToast);
    observer_.start();
}

void AppShell::pollToast() {
    const auto& toast = app_->toast();
    if (!toast) return;  // the panel hides itself; the last id is kept
    if (lastToast_ == toast->id) return;
    lastToast_ = toast->id;
    if (toasts_) toasts_->show(*toast);
}

void AppShell::writeSettingsAndExit() {
    // The settings are written lazily, on a later pass of the event loop; the process ends
    // now, so what was changed is written first.
    AppSettings::writeToDisk();
    setup_.exitProcess();
}

void AppShell::handleArguments(const QStringList& arguments) {
    const LaunchOptions asked = LaunchOptions::parse(QStringList{QStringLiteral("quillmere")} + arguments);
    if (asked.search) {
        if (quickSearch_) quickSearch_->show();
        return;
    }
    // A login start meeting a running Quillmere leaves it as it is.
    if (asked.autostart) return;
    // A window that is there but minimized or behind others counts as not shown: another
    // launch means "show me Quillmere", so it comes back to the front.
    for (const char* id : {"onboarding", "main"}) {
        if (QWidget* window = findWindow(QString::fromLatin1(id), true)) {
            bringForward(window);
            return;
        }
    }
    reopen();
}

void AppShell::bringForward(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

bool AppShell::reopen() {
    bool visible = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        visible =
            visible || (window->isVisible() && !window->objectName().isEmpty() && !(window->windowFlags() & Qt::Popup));
    }
    if (!visible) openWindow(QStringLiteral("main"));
    return true;
}

QWidget* AppShell::findWindow(const QString& id, bool exact) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const QString name = window->objectName();
        // A closed window waits for its deletion: it no longer counts.
        if (name.isEmpty() || (window->testAttribute(Qt::WA_DeleteOnClose) && !window->isVisible())) continue;
        if (exact ? name == id : name.contains(id)) return window;
    }
    return nullptr;
}

void AppShell::openWindow(const QString& id) {
    if (QWidget* window = findWindow(id)) {
        bringForward(window);
        return;
    }
    QTimer::singleShot(openFallbackMs, this, [this, id] { emit app_->shellSignals().openWindowRequested(id); });
}

void AppShell::finishOnboarding() {
    // The onboarding records the shortcut itself: the grab follows what it stored.
    if (shortcuts_) shortcuts_->reload(QString::fromLatin1(ShortcutRegistry::quickSearch));
    if (QWidget* onboarding = findWindow(QStringLiteral("onboarding"))) onboarding->close();
    openWindow(QStringLiteral("main"));
}

}  // namespace qxapp
