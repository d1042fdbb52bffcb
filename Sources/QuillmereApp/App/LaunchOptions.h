// What the command line asks of this launch:
//
//   quillmere                      start, or bring the running instance's window forward
//   quillmere --search             open the quick-search panel (the desktop shortcut's command)
//   quillmere --snapshots FOLDER   render the screenshots into FOLDER and quit
//   quillmere --autostart          started at login by the XDG autostart entry
//
// Unknown arguments are ignored, so a desktop launcher that adds its own never stops a start.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qxapp {

struct LaunchOptions {
    bool search = false;
    bool autostart = false;
    std::optional<QString> snapshotsFolder;

    // `arguments` as QCoreApplication::arguments() gives them, the program first.
    static LaunchOptions parse(const QStringList& arguments);
    // The arguments a second instance hands to the running one (the program left out).
    QStringList toArguments() const;
};

}  // namespace qxapp
