/*
 * Decides whether a path is off limits or a file is still arriving, using constant tables and a
 * snapshot of the user's folders. A path is tested twice, as written and with links resolved, and
 * one hit is enough. Within a test the order matters: the temporary folder is exempted first, then
 * come Mac prefixes, system trees, the user's internal folders and finally the names of the
 * components. The home folder lifts only the system-tree rule, so settings and tool folders inside
 * it stay protected.
 */
#include "QXCore/PathGuard.h"

#include "QXCore/FilePath.h"
#include "QXCore/Text.h"
#include "QXCore/UserFolders.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace qx::PathGuard {
namespace {

// Prefixes of the macOS system; the Linux counterparts of /usr, /bin, /sbin, /etc, /var,
// /tmp and /opt are whole-component system trees below, which know /var's and /run's
// user places. These never exist on a usual Linux system and are kept for mounted Mac disks.
constexpr std::array<std::string_view, 8> kMacPrefixes = {"/system/",      "/library/",         "/applications/",
                                                          "/private/var/", "/private/etc/",     "/private/tmp/",
                                                          "/cores/",       "/volumes/recovery/"};

// Compared with the first component of the path exactly as written, without lower-casing, so
// "/usr" matches and "/Usr" does not.
constexpr std::array<std::string_view, 18> kSystemTrees = {"bin",   "boot",   "dev", "etc",  "lib",  "lib32",
                                                           "lib64", "libx32", "opt", "proc", "sbin", "snap",
                                                           "srv",   "sys",    "usr", "tmp",  "var",  "run"};

// These must equal a whole lower-cased component: ".git" matches a folder of that name but not
// ".gitignore".
constexpr std::array<std::string_view, 11> kProtectedNames = {".git",
                                                              "node_modules",
                                                              ".svn",
                                                              ".hg",
                                                              "pods",
                                                              "deriveddata",
                                                              ".trash",
                                                              ".trashes",
                                                              ".documentrevisions-v100",
                                                              ".spotlight-v100",
                                                              ".fseventsd"};

// Checked on each component, not just the last, so everything below "Foo.app" is protected along
// with the bundle itself.
constexpr std::array<std::string_view, 18> kBundleExtensions = {
    "app",       "photoslibrary", "musiclibrary", "tvlibrary", "photolibrary", "bundle",
    "framework", "xcodeproj",     "xcworkspace",  "pkg",       "kext",         "plugin",
    "appex",     "lproj",         "aplibrary",    "fcpbundle", "logicx",       "band"};

constexpr std::array<std::string_view, 7> kPartialExtensions = {"crdownload", "download",   "part",  "partial",
                                                                "tmp",        "opdownload", "icloud"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view word) {
    // An exact, case-sensitive comparison; callers lower-case the word first where letter case
    // should not matter.
    return std::find(table.begin(), table.end(), word) != table.end();
}

// A volume's own trash on Linux is ".Trash-<uid>" at its top.
bool isVolumeTrash(std::string_view lowered) {
    // The length test demands at least one character after the prefix: ".trash-1000" matches,
    // while ".trash-" and ".trash-old" do not.
    return lowered.size() > 7 && lowered.compare(0, 7, ".trash-") == 0 && text::isAsciiDigits(lowered.substr(7));
}

bool componentsProtected(std::string_view path) {
    for (const std::string& component : filepath::components(path)) {
        std::string lowered = text::lowercased(component);
        if (contains(kProtectedNames, lowered) || isVolumeTrash(lowered)) return true;
        std::string ext = filepath::extension(lowered);
        if (!ext.empty() && contains(kBundleExtensions, ext)) return true;
    }
    return false;
}

// /var and /run hold system state, except the places where users keep files.
bool inSystemTree(const std::vector<std::string>& parts) {
    // Expects the components of an absolute path, so that the first one is the top-level folder.
    // No components, as for "/" itself, means no system tree.
    if (parts.empty() || !contains(kSystemTrees, parts[0])) return false;
    if (parts[0] == "var") return !(parts.size() >= 2 && parts[1] == "home");
    if (parts[0] == "run") {
        if (parts.size() >= 2 && parts[1] == "media") return false;
        // Opens up only the mounts of the desktop session, such as /run/user/1000/gvfs/share. The
        // rest of /run/user/1000 stays protected.
        if (parts.size() >= 4 && parts[1] == "user" && text::isAsciiDigits(parts[2]) && parts[3] == "gvfs")
            return false;
    }
    return true;
}

bool isProtectedPath(const std::string& path, const Places& places) {
    // Has to run before the other rules, because the temporary folder usually lies in /tmp, which
    // is a system tree. An empty entry or "/" is ignored; "/" would otherwise exempt the whole
    // disk.
    for (const std::string& temp : places.temporary)
        if (!temp.empty() && temp != "/" && filepath::isWithin(path, temp)) return componentsProtected(path);

    std::string lowered = text::lowercased(path);
    // With the added slash the folder itself matches its prefix: "/Library" becomes "/library/". A
    // neighbour such as "/librarything" still does not match. The path must not be empty here,
    // since back() needs a character.
    if (lowered.back() != '/') lowered.push_back('/');
    for (std::string_view prefix : kMacPrefixes)
        if (lowered.compare(0, prefix.size(), prefix) == 0) return true;

    // Allows for homes placed inside a system tree, for example under /srv. A home of "/" is
    // ignored, as it would switch the system-tree rule off everywhere.
    bool inHome = !places.home.empty() && places.home != "/" && filepath::isWithin(path, places.home);
    if (!inHome && inSystemTree(filepath::components(path))) return true;

    // Stands outside the home exemption on purpose of order: these folders normally lie in the
    // home folder and must still be caught.
    for (const std::string& internal : places.userInternals)
        if (!internal.empty() && internal != "/" && filepath::isWithin(path, internal)) return true;

    return componentsProtected(path);
}

// Stores the path as written and, when it differs, with links resolved, so either spelling of a
// file's path can match. Empty and relative paths are dropped, which lets callers pass the result
// of a failed lookup directly.
void addBothForms(std::vector<std::string>& out, const std::string& path) {
    if (path.empty() || path[0] != '/') return;
    std::string standard = filepath::standardized(path);
    std::string real = filepath::resolved(path);
    out.push_back(standard);
    if (real != standard) out.push_back(real);
}

// `fallback` must begin with "/" because it is appended to the home path. Without a usable
// variable or a home the result is "", which addBothForms ignores.
std::string xdgFolder(const char* variable, const std::string& home, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') return value;  // relative values are invalid and ignored
    return home.empty() ? "" : home + fallback;
}

}  // namespace

Places Places::current() {
    Places places;
    std::string home = UserFolders::home();
    if (!home.empty()) places.home = filepath::resolved(home);

    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // If the temporary folder cannot be found the list stays empty, so there is no exemption and
    // /tmp counts as a system tree.
    if (!ec) addBothForms(places.temporary, temp.string());

    // These are added even when the XDG variables point elsewhere, so the usual folders stay
    // protected next to the configured ones.
    for (std::string_view folder : {"/.config", "/.cache", "/.local"})
        if (!home.empty()) addBothForms(places.userInternals, home + std::string(folder));
    addBothForms(places.userInternals, xdgFolder("XDG_CONFIG_HOME", home, "/.config"));
    addBothForms(places.userInternals, xdgFolder("XDG_CACHE_HOME", home, "/.cache"));
    std::string dataHome = xdgFolder("XDG_DATA_HOME", home, "/.local/share");
    // Only the application's own folder inside the data home is listed. By default ~/.local
    // already covers it; the entry matters when XDG_DATA_HOME lies elsewhere.
    if (!dataHome.empty()) addBothForms(places.userInternals, dataHome + "/Quillmere");
    return places;
}

bool isProtected(const std::filesystem::path& path) {
    // Reads the environment and resolves the folders again on each call. A loop over many paths
    // can build Places once and use the other overload.
    return isProtected(path, Places::current());
}

bool isProtected(const std::filesystem::path& path, const Places& places) {
    // The written form comes first and can settle the answer without resolving the path. The
    // second test catches a harmless-looking link that leads into a protected place.
    if (isProtectedPath(filepath::standardized(path), places)) return true;
    return isProtectedPath(filepath::resolved(path), places);
}

// Judges by the name alone and does not open the file. "film.mkv.PART" counts by its extension,
// "~$report.docx" by its prefix.
bool isIncompleteDownload(const std::filesystem::path& path) {
    std::string name = filepath::lastComponent(path.string());
    if (text::startsWith(name, ".") || text::startsWith(name, "~$")) return true;
    std::string ext = text::lowercased(filepath::extension(name));
    return !ext.empty() && contains(kPartialExtensions, ext);
}

// This span and those below view constant tables that live as long as the program, so callers may
// keep them.
std::span<const std::string_view> protectedPrefixes() {
    return kMacPrefixes;
}
std::span<const std::string_view> systemTrees() {
    return kSystemTrees;
}
std::span<const std::string_view> protectedNames() {
    return kProtectedNames;
}
std::span<const std::string_view> bundleExtensions() {
    return kBundleExtensions;
}
std::span<const std::string_view> partialExtensions() {
    return kPartialExtensions;
}

}  // namespace qx::PathGuard
