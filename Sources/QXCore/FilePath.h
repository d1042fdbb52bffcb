// Path text helpers for Linux paths, which are bytes and compared exactly (case-sensitive),
// component by component. Every function is pure apart from the file-system reads of
// resolved(), and thread-safe.
//
//   qx::filepath::standardized("/home/a/./x/../b/")         // "/home/a/b"
//   qx::filepath::isWithin("/home/a/Prova/x", "/home/a/Prova")  // true
//   qx::filepath::isWithin("/home/a/Prova2", "/home/a/Prova")   // false
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qx::filepath {

// Absolute (relative paths are taken from the working folder), "." and ".." removed
// lexically, no trailing "/" except for the root itself.
std::string standardized(const std::filesystem::path& path);
// standardized(), then the symbolic links of the part that exists resolved.
std::string resolved(const std::filesystem::path& path);

// The components after the root: "/a/b" gives {"a", "b"}, "/" gives {}.
std::vector<std::string> components(std::string_view absolutePath);
// True when `root`'s components are a leading run of `path`'s (equal paths included).
// Both must be standardized; the comparison is exact.
bool isWithin(std::string_view path, std::string_view root);

// Last component ("" for "/"), and the folder holding it ("/" for a top-level item).
std::string lastComponent(std::string_view path);
std::string parentPath(std::string_view path);
// folder + "/" + name without doubling the root's "/".
std::string joined(std::string_view folder, std::string_view name);

// The text after the last "." of a file name; empty when there is no dot or the only dot
// leads the name (".bashrc"). withoutExtension() drops "." + extension when there is one.
std::string extension(std::string_view name);
std::string withoutExtension(std::string_view name);

}  // namespace qx::filepath
