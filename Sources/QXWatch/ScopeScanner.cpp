/*
 * Walks folders depth first and collects the documents and images in them as candidates. Each
 * folder is listed once and judged as a whole: a project marker or a second source file drops it
 * with everything beneath. Otherwise its entries pass from cheap name and type tests to the lstat
 * behind readFacts, and sub-folders recurse into the same output vector. candidates() and scan()
 * share this walk; candidates() also sorts the result by date, while scan() leaves it in walk
 * order.
 */
#include "QXWatch/ScopeScanner.h"

#include "QXWatch/Log.h"
#include "QXWatch/Places.h"

#include "QXCore/FileTypes.h"

#include <algorithm>

namespace qx {

const std::unordered_set<std::string>& ScopeScanner::documentExtensions() {
    static const std::unordered_set<std::string> set{"pdf", "docx", "doc", "rtf",  "txt",  "md",  "csv",
                                                     "odt", "html", "htm", "xlsx", "pptx", "epub"};
    return set;
}

const std::unordered_set<std::string>& ScopeScanner::imageExtensions() {
    static const std::unordered_set<std::string> set{"jpg", "jpeg", "heic", "png", "webp", "tiff", "tif", "gif"};
    return set;
}

const std::unordered_set<std::string>& ScopeScanner::projectMarkers() {
    static const std::unordered_set<std::string> set{
        ".git",         "package.json", "Package.swift", "pyproject.toml",
        "Cargo.toml",   "go.mod",       "Gemfile",       "requirements.txt",
        "node_modules", "pom.xml",      "build.gradle",  "CMakeLists.txt",
        "Podfile",      "__pycache__",  ".env",          ".vscode",
        ".idea",        "src",          "Makefile",      "tsconfig.json",
        ".venv",        "venv"};
    return set;
}

const std::unordered_set<std::string>& ScopeScanner::sourceExtensions() {
    static const std::unordered_set<std::string> set{"py", "swift", "js",  "ts", "tsx", "jsx", "rb", "go",   "java",
                                                     "kt", "c",     "cpp", "h",  "rs",  "php", "sh", "ipynb"};
    return set;
}

const std::unordered_set<std::string>& ScopeScanner::excludedFolderNames() {
    static const std::unordered_set<std::string> set{
        "node_modules", "venv",          ".venv",   "env",    "__pycache__", "build",  "dist", "DerivedData", "Pods",
        "target",       "site-packages", "Library", "Caches", "cache",       ".cache", "tmp",  "temp"};
    return set;
}

const std::unordered_set<std::string>& ScopeScanner::packageExtensions() {
    static const std::unordered_set<std::string> set{
        "app",     "scriv", "photoslibrary", "xcodeproj", "xcworkspace", "bundle",       "framework", "pages",
        "numbers", "key",   "rtfd",          "fcpbundle", "logicx",      "musiclibrary", "lrlibrary", "aplibrary"};
    return set;
}

namespace {
void scanFolder(const std::string& folder, std::vector<ScopeScanner::Candidate>& into,
                std::vector<std::string>* unreadable, const PathGuard::Places& places);
}

// Reads the guarded places anew on each call and appends unsorted, so a caller with several roots
// gets one read and one ordering from candidates() instead.
void ScopeScanner::scan(const std::string& folder, std::vector<Candidate>& into, std::vector<std::string>* unreadable) {
    scanFolder(folder, into, unreadable, PathGuard::Places::current());
}

namespace {
using Kind = ScopeScanner::Kind;

// The exclusion tests run on a child before the walk recurses into it, so the starting folder
// itself is not checked against excluded names, package extensions or protected places. The
// project test below does apply to it.
void scanFolder(const std::string& folder, std::vector<ScopeScanner::Candidate>& into,
                std::vector<std::string>* unreadable, const PathGuard::Places& places) {
    std::vector<ListedEntry> entries;
    if (!listFolder(folder, entries)) {
        // The walk goes on after a failure: only this folder is recorded, and its siblings are
        // still scanned by the caller's loop.
        if (unreadable) unreadable->push_back(folder);
        return;
    }
    // Code trees are dropped whole, from their listing alone.
    const auto& markers = ScopeScanner::projectMarkers();
    const auto& sources = ScopeScanner::sourceExtensions();
    int sourceFiles = 0;
    for (const ListedEntry& entry : entries) {
        // This pass must finish before anything is appended, since a marker may come last in the
        // listing. It also has to see hidden names such as ".git", which the second pass skips.
        if (markers.contains(entry.name)) return;
        // One source file is tolerated: a folder with "notes.pdf" and "a.py" is kept, but adding
        // "b.js" brings the count to 2 and drops it. Only this folder's direct entries count,
        // because sourceFiles starts at 0 in each call.
        if (sources.contains(lowercasedExtension(entry.name)) && ++sourceFiles >= 2) return;
    }

    const auto& documents = ScopeScanner::documentExtensions();
    const auto& images = ScopeScanner::imageExtensions();
    for (const ListedEntry& entry : entries) {
        if (entry.name.starts_with(".")) continue;
        // An unknown type passes through here, because some file systems do not report one;
        // readFacts settles it below.
        if (entry.type == EntryType::symlink || entry.type == EntryType::other) continue;
        std::string extension = lowercasedExtension(entry.name);
        // Stays empty for directories and for unknown entries with an unlisted extension. The
        // latter still go on, since they may turn out to be folders.
        std::optional<Kind> kind;
        if (entry.type != EntryType::directory) {
            if (documents.contains(extension))
                kind = Kind::document;
            else if (images.contains(extension))
                kind = Kind::image;
            // Regular files of other kinds never need a look at their facts.
            if (!kind && entry.type == EntryType::regular) continue;
        }
        std::string path = filepath::joined(folder, entry.name);
        ItemFacts facts;
        // An item removed since the listing, or one lstat cannot read, is left out without a
        // notice.
        if (!readFacts(path, facts)) continue;
        if (facts.type == EntryType::directory) {
            // Folder names are compared exactly, so "build" is skipped while "Build" is entered.
            if (ScopeScanner::packageExtensions().contains(extension) ||
                ScopeScanner::excludedFolderNames().contains(entry.name))
                continue;
            if (!text::isValidUtf8(entry.name)) {
                logNotice("scan", "cartella con nome non UTF-8 ignorata in " + text::nfc(folder));
                continue;
            }
            if (PathGuard::isProtected(path, places)) continue;
            scanFolder(path, into, unreadable, places);
            continue;
        }
        // From here the type is the one lstat gave, so a symbolic link listed as unknown is
        // dropped at this point.
        if (facts.type != EntryType::regular || !kind) continue;
        // A file of exactly 200,000,000 bytes is kept; 0 and 200,000,001 are both left out.
        if (facts.size <= 0 || facts.size > ScopeScanner::maxFileBytes) continue;
        if (PathGuard::isIncompleteDownload(path)) continue;
        // Tested last, so the notice concerns only files that would otherwise have become
        // candidates.
        if (!text::isValidUtf8(entry.name)) {
            logNotice("scan", "file con nome non UTF-8 ignorato in " + text::nfc(folder));
            continue;
        }
        into.push_back({std::move(path), *kind, facts.modified});
    }
}
}  // namespace

std::vector<ScopeScanner::Candidate> ScopeScanner::candidates(const std::vector<std::string>& roots,
                                                              std::vector<std::string>* unreadable) {
    std::vector<Candidate> found;
    // The guard's places are read once per walk, not once per folder.
    PathGuard::Places places = PathGuard::Places::current();
    // Results are not deduplicated: with roots "/a" and "/a/b", files under "/a/b" can appear
    // twice.
    for (const std::string& root : roots) scanFolder(root, found, unreadable, places);
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    return found;
}

}  // namespace qx
