#include "QXWatch/Places.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

namespace qx {

Date distantPast() {
    // The earliest whole year system_clock can represent at nanosecond precision.
    return std::chrono::sys_days{std::chrono::year{1700} / 1 / 1};
}

namespace {
EntryType typeOf(unsigned char dtype) {
    switch (dtype) {
        case DT_REG: return EntryType::regular;
        case DT_DIR: return EntryType::directory;
        case DT_LNK: return EntryType::symlink;
        case DT_UNKNOWN: return EntryType::unknown;
        default: return EntryType::other;
    }
}

EntryType typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::regular;
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISLNK(mode)) return EntryType::symlink;
    return EntryType::other;
}
}  // namespace

bool listFolder(const std::string& folder, std::vector<ListedEntry>& entries) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), typeOf(entry->d_type)});
    }
    return true;
}

bool readFacts(const std::string& path, ItemFacts& facts) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return false;
    facts.type = typeOfMode(st.st_mode);
    facts.size = static_cast<long long>(st.st_size);
    facts.modified = Date{std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
    return true;
}

bool isIncompleteDownload(const std::string& path) {
    static const std::array<std::string_view, 7> partial{
        "crdownload", "download", "part", "partial", "tmp", "opdownload", "icloud"};
    std::string name = lastComponent(path);
    if (name.starts_with(".") || name.starts_with("~$")) return true;
    std::string ext = lowercasedExtension(name);
    return std::find(partial.begin(), partial.end(), ext) != partial.end();
}

bool isProtectedPlace(const std::string& path) {
    (void)path;
    return false;
}

std::string lowercasedExtension(std::string_view path) {
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path.substr(path.find_last_of('/') + 1));
}

std::string parentPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string resolvedFolderPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path lexical = fs::path(path).lexically_normal();
    std::string text = lexical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path resolved = fs::canonical(lexical, ec);
    if (ec) return text;
    return resolved.string();
}

}  // namespace qx
