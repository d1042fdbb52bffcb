// The process entry: one instance per user, then the application and its launch sequence.
#include "QuillmereApp/App/ItalianTranslations.h"
#include "QuillmereApp/App/LaunchOptions.h"
#include "QuillmereApp/App/QuillmereApp.h"
#include "QuillmereApp/App/QuitSignals.h"
#include "QuillmereApp/App/SingleInstance.h"
#include "QuillmereApp/App/Snapshots.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Model/ProductionServices.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmere"));
    QApplication::setDesktopFileName(QStringLiteral("quillmere"));
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    // Qt's own words (key names in the shortcut recorder, dialog buttons) in Italian too.
    if (!qxapp::ItalianTranslations::install())
        std::fprintf(stderr, "quillmere: Qt's Italian translations not found (qt6-translations-l10n)\n");
    const auto options = qxapp::LaunchOptions::parse(QApplication::arguments());

    // A screenshot run is a process of its own: it neither hands off nor takes the socket.
    std::unique_ptr<qxapp::SingleInstance> instance;
    std::unique_ptr<qxapp::LibraryLock> libraryLock;
    if (!options.snapshotsFolder) {
        instance = std::make_unique<qxapp::SingleInstance>();
        if (instance->handOff(options.toArguments(), qxapp::SingleInstance::patientTimeoutMs)) return 0;
        // Only the holder of the library's lock runs in full. A holder that nobody could reach may
        // be starting or quitting: give it time, then leave rather than work on its library too.
        libraryLock = std::make_unique<qxapp::LibraryLock>(qxapp::LibraryLock::standardPath());
        if (instance->waitForLibrary(options.toArguments(), *libraryLock)) return 0;
        if (libraryLock->state() == qxapp::LibraryLock::State::heldElsewhere) {
            std::fprintf(stderr, "quillmere: %s\n", qUtf8Printable(qxapp::LibraryLock::heldElsewhereText()));
            return 1;
        }
        if (!instance->listen()) {
            if (instance->handOff(options.toArguments())) return 0;
            std::fprintf(stderr, "quillmere: no single-instance socket, running alone\n");
        }
    }

    qxapp::Palette::start();
    if (!options.snapshotsFolder) qxapp::Palette::followDesktop();
    qxapp::AppShell::Setup setup;
    setup.services = qxapp::standardServices();
    setup.options = options;
    qxapp::QuillmereApp quillmere(std::move(setup));
    if (instance) {
        QObject::connect(instance.get(), &qxapp::SingleInstance::received, &quillmere.shell(),
                         &qxapp::AppShell::handleArguments);
    }
    qxapp::QuitSignals quitSignals([&quillmere] { quillmere.quit(); });
    quillmere.launch();
    qxapp::Snapshots::runIfRequested(quillmere);
    return application.exec();
}
