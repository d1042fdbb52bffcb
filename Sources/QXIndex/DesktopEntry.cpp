/*
 * Reads the plain name and visibility of a launcher file, and lists the folders where launchers
 * are looked up. The reader makes one bounded pass over the lines, with a flag telling whether the
 * current section counts. The folder list is built afresh from the environment at each call,
 * without checking that the folders exist.
 */
#include "QXIndex/DesktopEntry.h"

#include "QXCore/FileBytes.h"
#include "QXCore/FilePath.h"
#include "QXCore/Text.h"
#include "QXCore/UserFolders.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace qx {

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
    // A launcher is a small text file; whatever sits under that name (a FIFO, a huge file with
    // no line breaks) is read without blocking and no further than its first 512 KiB.
    constexpr size_t maxBytes = 512 * 1024;
    const auto bytes = readFileHead(path, maxBytes);
    if (!bytes) return std::nullopt;
    std::istringstream in(*bytes);
    DesktopEntry entry;
    std::string line;
    bool inMain = false;
    int lines = 0;
    // The 2,000th line ends the loop before it is parsed, so at most 1,999 lines count.
    while (std::getline(in, line) && ++lines < 2000) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any other section header clears the flag, so the Name of an action section cannot
        // replace that of the launcher.
        if (line.starts_with("[")) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        // A translated key such as "Name[it]=" does not match this prefix. If Name occurs twice,
        // the last one wins.
        if (line.starts_with("Name="))
            entry.name = line.substr(5);
        else if (line == "NoDisplay=true" || line == "Hidden=true")
            entry.hidden = true;
    }
    if (entry.name.empty() || !text::isValidUtf8(entry.name)) return std::nullopt;
    return entry;
}

std::vector<std::string> launcherFolders() {
    std::vector<std::string> folders;
    folders.push_back(UserFolders::dataHome() + "/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty and relative items are skipped; a folder listed twice keeps its first place.
        if (!dir.empty() && dir.front() == '/') {
            std::string folder = filepath::joined(filepath::standardized(dir), "applications");
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

}  // namespace qx
