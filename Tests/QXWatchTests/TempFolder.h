// A fresh folder under the system temporary folder, removed with everything in it at the end
// of the test; helpers to write files with a chosen modification time.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace qxtest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        path_ = made ? std::filesystem::path(made) : std::filesystem::path();
    }
    ~TempFolder() {
        // Folders made unreadable by a test must be opened again before removal.
        chmodAll(path_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

    // Writes a file (making its folders) and returns its path.
    std::string write(const std::string& relative, const std::string& content = "x") const {
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    std::string mkdir(const std::string& relative) const {
        std::filesystem::create_directories(path_ / relative);
        return (path_ / relative).string();
    }

private:
    static void chmodAll(const std::filesystem::path& root) {
        ::chmod(root.c_str(), 0700);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(root, ec))
            if (!entry.is_symlink(ec) && entry.is_directory(ec)) chmodAll(entry.path());
    }
    std::filesystem::path path_;
};

// Sets a file's modification time to `secondsSinceEpoch`, without following links.
inline void setModified(const std::string& path, double secondsSinceEpoch) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secondsSinceEpoch);
    times[0].tv_nsec = static_cast<long>((secondsSinceEpoch - static_cast<double>(times[0].tv_sec)) * 1e9);
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace qxtest
