/*
 * Maps the command line to flags and back. toArguments() writes what parse() can read again, once
 * the receiver puts a program name in front.
 */
#include "QuillmereApp/App/LaunchOptions.h"

namespace qxapp {

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    LaunchOptions options;
    // Index 0 is the program name, so options start at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--search")) {
            options.search = true;
        } else if (argument == QLatin1String("--autostart")) {
            options.autostart = true;
        } else if (argument == QLatin1String("--snapshots")) {
            // Only the first "--snapshots" counts; the argument after it is the folder, whatever it says.
            if (i + 1 >= arguments.size()) break;
            // Advancing i here keeps the folder from being read as an option: in "--snapshots
            // --search", "--search" is the folder.
            const QString& folder = arguments[++i];
            if (!options.snapshotsFolder) options.snapshotsFolder = folder;
        }
    }
    return options;
}

QStringList LaunchOptions::toArguments() const {
    QStringList arguments;
    if (search) arguments << QStringLiteral("--search");
    if (autostart) arguments << QStringLiteral("--autostart");
    if (snapshotsFolder) arguments << QStringLiteral("--snapshots") << *snapshotsFolder;
    return arguments;
}

}  // namespace qxapp
