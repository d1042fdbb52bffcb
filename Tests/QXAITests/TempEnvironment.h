// A temporary folder that also stands in for HOME and XDG_DATA_HOME while a test runs, so no
// test ever touches the real user folders. Restores the previous values on destruction.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace qxtest {

// Redirects the user folders for the lifetime of one object. The constructor makes a randomly
// named root, records the two variables and then points them into that root; the destructor puts
// them back before it deletes the tree. Environment variables belong to the whole process, so
// objects with overlapping lifetimes must nest, the last one created being destroyed first.
class TempEnvironment {
public:
    TempEnvironment() {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("qxai-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "data");
        // Both saves come before the setenv calls, otherwise the temporary paths would be recorded
        // as the originals.
        save("HOME");
        save("XDG_DATA_HOME");
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    ~TempEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // The error_code overload keeps a failed delete from throwing out of the destructor, which
        // would end the process.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataHome() const { return root_ / "data"; }

    static void writeFile(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        // nullopt records an unset variable, which the destructor unsets again; a variable set to
        // an empty string comes back as empty.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qxtest
