// The one rule book of places the system never touches and of files still arriving. The
// folder watcher, the scope scanner, the pipeline, the app model and the file mover all ask
// it; nothing else decides.
//
//   if (qx::PathGuard::isProtected(path) || qx::PathGuard::isIncompleteDownload(path)) skip();
//
// A place is protected when it lies in a system tree (/usr, /etc, /var, /run, ... as whole
// path components, exactly), in the user's own settings and caches (~/.config, ~/.cache,
// ~/.local and the XDG folders), in the application's data folder, or inside a folder whose
// name marks tools' internals (.git, node_modules, ...) or a bundle (.app, .framework, ...).
// The process's temporary folder is exempt from the place rules (only the component rule
// applies inside it), as are the home folder, /media, /mnt, /run/media and network mounts.
// Each test checks the path as written and, when that passes, with symbolic links resolved.
//
// All functions are pure apart from reading HOME, TMPDIR and the XDG variables and, for
// symbolic links, the file system; all are thread-safe.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::PathGuard {

// The system places the rules depend on. current() reads them afresh; tests build their own.
struct Places {
    std::string home;                        // standardized, symbolic links resolved
    std::vector<std::string> temporary;      // the temporary folder as written and resolved
    std::vector<std::string> userInternals;  // ~/.config, ~/.cache, ~/.local, XDG homes, app data
    static Places current();
};

bool isProtected(const std::filesystem::path& path);
bool isProtected(const std::filesystem::path& path, const Places& places);

// Still being written (a partial-download extension, any letter case), or a hidden or
// office lock file (name starting with "." or "~$").
bool isIncompleteDownload(const std::filesystem::path& path);

// The constant tables (lower case; matched case-insensitively).
std::span<const std::string_view> protectedPrefixes();  // macOS system prefixes, "/library/", ...
std::span<const std::string_view> systemTrees();        // Linux top-level trees, exact
std::span<const std::string_view> protectedNames();
std::span<const std::string_view> bundleExtensions();
std::span<const std::string_view> partialExtensions();

}  // namespace qx::PathGuard
