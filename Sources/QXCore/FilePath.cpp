/*
 * Normalizes and splits path text by scanning for slashes; the disk is read only for the working
 * folder in standardized() and for links in resolved(). resolved() runs standardized() before and
 * after following links, so both return the same form. isWithin() depends on that form for both
 * arguments, since it compares raw bytes.
 */
#include "QXCore/FilePath.h"

#include <system_error>

namespace qx::filepath {

std::string standardized(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    if (p.is_relative()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        // An empty path also lands here and becomes the working folder; if that folder can't be
        // read, "/" takes its place and nothing is thrown.
        p = (ec ? std::filesystem::path("/") : cwd) / p;
    }
    std::string text = p.lexically_normal().string();
    // lexically_normal keeps a "/.." at the root and a trailing separator; neither names a place.
    size_t start = 0;
    while (text.compare(start, 3, "/..") == 0 && (text.size() == start + 3 || text[start + 3] == '/')) start += 3;
    if (start > 0) text = text.substr(start);
    if (text.empty()) text.push_back('/');
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string resolved(const std::filesystem::path& path) {
    std::string base = standardized(path);
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(base, ec);
    // On failure, such as a loop of links, the caller gets the lexical form with its links
    // unresolved and no error.
    if (ec) return base;
    return standardized(canonical);
}

std::vector<std::string> components(std::string_view absolutePath) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < absolutePath.size()) {
        while (i < absolutePath.size() && absolutePath[i] == '/') ++i;
        size_t start = i;
        while (i < absolutePath.size() && absolutePath[i] != '/') ++i;
        if (i > start) parts.emplace_back(absolutePath.substr(start, i - start));
    }
    return parts;
}

bool isWithin(std::string_view path, std::string_view root) {
    // The root needs its own case: for "/a" the boundary test below would look at index 1, find
    // "a" and answer false.
    if (root == "/") return !path.empty() && path.front() == '/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    // The prefix must end at a component boundary: "/a/bc" starts with "/a/b", but index 4 holds
    // "c", so it lies outside.
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // For "/a" the slash is at 0, and cutting there would give an empty string.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string joined(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return std::string(name.substr(dot + 1));
}

std::string withoutExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    // Same test as in extension(), so the halves agree: "a.tar.gz" gives "a.tar" and "gz".
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

}  // namespace qx::filepath
