/*
 * Walks folders depth first, and launcher folders one level deep, turning what it finds into
 * catalogue entries. Both walks pass entries to add(), which counts them and flushes full batches;
 * a smaller remainder stays in batch when the walk ends. Folders that could not be read, or were
 * reached after exhausted() turned true, go to keep, which sets them apart from folders that were
 * read and found empty. A failed flush clears stored, and folder() then does nothing more.
 */
#include "QXIndex/CatalogWalk.h"

#include "QXCore/FilePath.h"
#include "QXCore/FileSystem.h"
#include "QXCore/FileTypes.h"
#include "QXIndex/DesktopEntry.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qx::catalog {

namespace {

// The line is built whole and written in one call, so output from other threads is less likely to
// split it.
void noteSkipped(std::string_view what, std::string_view folder) {
    std::string line = "quillmere[catalog] ";
    line.append(what).append(" ").append(text::nfc(folder)).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Folders whose content a name search never shows: hidden, libraries, packages, tool caches.
bool skippedFolder(const std::string& name) {
    // These are compared with the whole name and in exact case; the packages below are matched by
    // extension.
    static const std::array<std::string_view, 5> noise{"node_modules", "DerivedData", "site-packages", "__pycache__",
                                                       "Library"};
    static const std::array<std::string_view, 5> packages{"app", "framework", "bundle", "scriv", "photoslibrary"};
    if (name.starts_with(".")) return true;
    if (std::find(noise.begin(), noise.end(), name) != noise.end()) return true;
    std::string ext = filepath::extension(name);
    return std::find(packages.begin(), packages.end(), ext) != packages.end();
}

bool listNames(const std::string& folder, std::vector<std::string>& names) {
    return FileSystem::real().listDirectory(folder, names) == 0;
}

}  // namespace

bool itemInfo(const std::string& path, bool follow, FileInfo& info) {
    return FileSystem::real().status(path, follow, info) == 0;
}

// Only the folders are standardized here, so path must already be in that form. An empty list
// gives false.
bool isWithinAny(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (filepath::isWithin(path, filepath::standardized(folder))) return true;
    return false;
}

void Walk::add(FileCatalog::Entry entry) {
    batch.push_back(std::move(entry));
    ++seen;
    // After a failed flush no other is tried, though entries are still collected and counted; seen
    // is therefore not the number stored.
    if (batch.size() >= 2000 && stored) {
        stored = flush(batch);
        batch.clear();
    }
}

void Walk::folder(const std::string& path) {
    if (!stored) return;
    if (exhausted()) {
        // The folder's own entry was already added by the caller one level up; only its contents
        // remain unread.
        keep.push_back(path);
        return;
    }
    std::vector<std::string> names;
    if (!listNames(path, names)) {
        keep.push_back(path);
        return;
    }
    for (const std::string& name : names) {
        if (name.starts_with(".")) continue;
        std::string child = filepath::joined(path, name);
        // The message names the parent folder, since the name itself is not valid text.
        if (!text::isValidUtf8(name)) {
            noteSkipped("nome non UTF-8 ignorato in", path);
            continue;
        }
        FileInfo info;
        // Links are not followed, so a link to a parent folder cannot send the walk round in
        // circles.
        if (!itemInfo(child, false, info)) continue;
        if (info.isDirectory) {
            // Tested before add(), so such a folder gets neither an entry nor a descent.
            if (skippedFolder(name) || PathGuard::isProtected(child, places)) continue;
            add({child, name, FileCatalog::EntryKind::folder, "inode/directory", 0, info.modified});
            folder(child);
        } else if (info.isRegularFile) {
            if (PathGuard::isIncompleteDownload(child)) continue;
            add({child, name, FileCatalog::EntryKind::file, std::string(mimeTypeOf(name)), info.size, info.modified});
        }
    }
}

void Walk::applications(const std::string& path) {
    std::vector<std::string> names;
    if (!listNames(path, names)) {
        keep.push_back(path);
        return;
    }
    for (const std::string& name : names) {
        if (!name.ends_with(".desktop") || !text::isValidUtf8(name)) continue;
        std::string child = filepath::joined(path, name);
        FileInfo info;
        // Links are followed here, unlike in folder(), so a launcher linked from elsewhere counts.
        // No descent follows, so no loop can arise.
        if (!itemInfo(child, true, info) || !info.isRegularFile) continue;
        auto launcher = readDesktopEntry(child);
        if (!launcher || launcher->hidden) continue;
        // The entry carries the name given inside the launcher, while its path, size and time are
        // those of the .desktop file.
        add({child, launcher->name, FileCatalog::EntryKind::application, "application/x-desktop", info.size,
             info.modified});
    }
}

}  // namespace qx::catalog
