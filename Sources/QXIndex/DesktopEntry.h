// Application launchers: the freedesktop .desktop files of the "applications" folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qx {

struct DesktopEntry {
    std::string name;
    bool hidden = false;  // NoDisplay=true or Hidden=true
};

// The unlocalised Name of a launcher and whether it asks not to be shown; none when the file
// cannot be read or names nothing in UTF-8. Reads at most 2,000 lines.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);

// The "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, in that order.
std::vector<std::string> launcherFolders();

}  // namespace qx
