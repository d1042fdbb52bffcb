// The one temporary folder of the tests: a fresh folder under the system temporary folder,
// removed with everything in it when the object goes away.
//
//   qxtest::TempFolder folder;                                   // just a folder
//   qxtest::TempFolder home(qxtest::TempFolder::Environment::standIn);  // also HOME and XDG
//   auto file = folder.write("a/b.txt", "contents");             // makes the parent folders
//
// With Environment::standIn, HOME is <folder>/home and XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME are <folder>/data, config and cache, so no test touches the real user
// folders; the previous values come back when the object goes away. The environment is
// process-wide: stand in from one thread only, and not from two objects alive at once.
//
// Namespaces in Tests/: helpers shared by more than one test file live in `qxtest`; the
// test cases and the helpers of one file live in an anonymous namespace of that file.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace qxtest {

// Writes a file, making its folders first.
inline void writeFile(const std::filesystem::path& path, const std::string& content = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's modification (and access) time to `secondsSinceEpoch`, without following links.
inline void setModified(const std::filesystem::path& path, double secondsSinceEpoch) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secondsSinceEpoch);
    times[0].tv_nsec = static_cast<long>((secondsSinceEpoch - static_cast<double>(times[0].tv_sec)) * 1e9);
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class TempFolder {
public:
    enum class Environment { unchanged, standIn };

    explicit TempFolder(Environment environment = Environment::unchanged) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        if (environment == Environment::standIn) standIn();
    }
    ~TempFolder() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // Folders a test made unreadable must be opened again before they can be removed.
        openAll(path_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }
    // Where HOME and XDG_DATA_HOME point with Environment::standIn.
    std::filesystem::path home() const { return path_ / "home"; }
    std::filesystem::path dataHome() const { return path_ / "data"; }

    // Writes a file under the folder (making its folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content = "x") const {
        writeFile(path_ / relative, content);
        return path_ / relative;
    }
    std::filesystem::path mkdir(const std::string& relative) const {
        std::filesystem::create_directories(path_ / relative);
        return path_ / relative;
    }

private:
    void standIn() {
        const std::pair<const char*, std::filesystem::path> places[] = {
            {"HOME", home()},
            {"XDG_DATA_HOME", dataHome()},
            {"XDG_CONFIG_HOME", path_ / "config"},
            {"XDG_CACHE_HOME", path_ / "cache"},
        };
        for (const auto& [name, place] : places) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            std::filesystem::create_directories(place);
            ::setenv(name, place.c_str(), 1);
        }
    }
    static void openAll(const std::filesystem::path& folder) {
        ::chmod(folder.c_str(), 0700);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (!entry.is_symlink(ec) && entry.is_directory(ec)) openAll(entry.path());
    }

    std::filesystem::path path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qxtest
