// The user's own folders as the XDG base-directory rules name them, read from the environment
// on every call so tests can point them at temporary folders.
//
//   qx::UserFolders::dataHome() + "/Quillmere"      // ~/.local/share/Quillmere by default
//
// Relative values of HOME or XDG_DATA_HOME are invalid and ignored. Thread-safe as long as
// nobody changes the environment meanwhile.
#pragma once

#include <string>

namespace qx::UserFolders {

// HOME when it is an absolute path, else the account's home folder; empty when neither exists.
std::string home();
// XDG_DATA_HOME when absolute, else <home>/.local/share. Without a home the root stands in,
// so the answer is always an absolute path.
std::string dataHome();

}  // namespace qx::UserFolders
