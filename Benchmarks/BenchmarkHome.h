// The temporary HOME of the benchmarks that run the app model: HOME and the XDG folders point
// into a fresh temporary folder, removed at exit, and the model downloader is kept off the
// network, so a run never reads or writes the user's own files and settings.
//
//   const std::filesystem::path& home = qxbench::temporaryHome();   // before the QApplication
//
// Call it before anything reads the environment. Main thread only.
#pragma once

#include "Support/TempFolder.h"

#include <cstdlib>
#include <filesystem>

namespace qxbench {

inline const std::filesystem::path& temporaryHome() {
    static const qxtest::TempFolder folder;
    static const std::filesystem::path home = [] {
        const std::filesystem::path root = folder.path();
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
        setenv("QUILLMERE_HUB_URL", "http://127.0.0.1:9", 1);
        return root;
    }();
    return home;
}

}  // namespace qxbench
