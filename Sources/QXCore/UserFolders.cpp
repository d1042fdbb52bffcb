/*
 * Finds the home and data folders from the environment, with the account database as the fallback
 * for home.
 */
#include "QXCore/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qx::UserFolders {

std::string home() {
    if (const char* value = std::getenv("HOME"); value && *value == '/') return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir == '/') return entry->pw_dir;
    return "";
}

std::string dataHome() {
    if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value == '/') return value;
    const std::string base = home();
    // A home of "/" is dropped so that the result does not begin with two slashes.
    return (base.empty() || base == "/" ? "" : base) + "/.local/share";
}

}  // namespace qx::UserFolders
