/*
 * Runs one test of this same program as a separate process and kills it while it works on a
 * library. The parent passes the library path and the folder in two environment variables; after
 * that the two sides share only files: the library, its ready mark and the note of the child's
 * home. The parent polls the row count, so the kill comes once enough rows exist or the limit has
 * passed.
 */
#include "CrashVictim.h"

#include "Support/AppTestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxtest {
namespace {

constexpr const char* kLibraryVariable = "QX_CRASH_VICTIM_LIBRARY";
constexpr const char* kFolderVariable = "QX_CRASH_VICTIM_FOLDER";

// The victim notes its temporary home here: being killed, it cannot remove it itself.
std::string homeNote(const std::string& libraryPath) {
    return libraryPath + ".victim-home";
}
// Made by the victim once the library exists, so the two never race to create it.
std::string readyMark(const std::string& libraryPath) {
    return libraryPath + ".ready";
}

}  // namespace

std::optional<CrashVictim> crashVictim() {
    const char* libraryPath = std::getenv(kLibraryVariable);
    const char* folder = std::getenv(kFolderVariable);
    if (!libraryPath || !folder) return std::nullopt;
    // Written before the library is opened, so the parent can remove the home even when opening
    // fails.
    writeFile(homeNote(libraryPath), home());
    CrashVictim victim;
    victim.folder = folder;
    if (auto lib = qx::Library::open(libraryPath)) victim.library = *lib;
    if (victim.library) writeFile(readyMark(libraryPath));
    return victim;
}

bool killVictimMidWork(const std::string& victimTest, const std::string& libraryPath, const std::string& folder,
                       int64_t rows, std::chrono::milliseconds limit) {
    const std::string filter = "--gtest_filter=" + victimTest;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // A fresh program, not a fork of this multi-threaded one.
        setenv(kLibraryVariable, libraryPath.c_str(), 1);
        setenv(kFolderVariable, folder.c_str(), 1);
        execl("/proc/self/exe", "victim", filter.c_str(), nullptr);
        // Reached only if execl fails; _exit skips the exit handlers and buffered output inherited
        // from the parent.
        _exit(127);
    }
    std::shared_ptr<qx::Library> watching;
    const bool reached = spinUntil(
        [&] {
            if (!watching) {
                if (!fs::exists(readyMark(libraryPath))) return false;
                auto opened = qx::Library::open(libraryPath);
                if (!opened) return false;
                watching = *opened;
            }
            auto count = watching->countWithStatus(std::nullopt);
            return count && *count >= rows;
        },
        limit);
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the child, so it is gone before its home is removed and the caller opens the library.
    waitpid(child, &status, 0);
    watching.reset();

    if (std::ifstream in{homeNote(libraryPath)}) {
        std::string victimHome;
        std::getline(in, victimHome);
        std::error_code ec;
        // Only a path under the temporary directory is deleted, whatever the note holds.
        if (victimHome.starts_with(fs::temp_directory_path().string())) fs::remove_all(victimHome, ec);
    }
    return reached;
}

}  // namespace qxtest
