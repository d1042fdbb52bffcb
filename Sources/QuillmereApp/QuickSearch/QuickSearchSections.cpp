// How hits are presented wherever they are shown: the fixed sections and the technical files.
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include "QuillmereApp/Model/SpotlightSearch.h"
#include "QuillmereApp/Shared/FolderMemo.h"

#include <functional>

namespace qxapp {

// Arranges ranked hits for display and decides by extension which files count as technical.
// Grouping sends one shrinking list through a fixed chain of tests, so the first test that accepts
// a hit owns it and the last one takes whatever is left. The technical check lowercases an
// extension and looks it up in a set that is built once, on first use. Both are static and work on
// their arguments alone, so callers need no model.
const QString QuickSearchModel::folders = QStringLiteral("Cartelle");
const QString QuickSearchModel::bestMatch = QStringLiteral("Migliore corrispondenza");
const QString QuickSearchModel::apps = QStringLiteral("App");
const QString QuickSearchModel::documents = QStringLiteral("Documenti");
const QString QuickSearchModel::photos = QStringLiteral("Foto");
const QString QuickSearchModel::screenshots = QStringLiteral("Screenshot");
const QString QuickSearchModel::other = QStringLiteral("Altro");

namespace {

// The comparison is exact, so only the upper-case spelling matches; the technical check below
// lowercases its own copy instead.
bool isApp(const qx::FileRecord& file) {
    return file.fileExtension() == "APP";
}

}  // namespace

// Works on a copy, so the caller's hits stay as they are. Each pass appends in list order, which
// keeps the ranking inside every section. Empty input gives no sections.
std::vector<QuickSearchModel::ResultSection> QuickSearchModel::group(const std::vector<qx::SearchHit>& hits) {
    std::vector<qx::SearchHit> working = hits;
    std::vector<ResultSection> sections;
    auto take = [&](const QString& title, const char* symbol, const std::function<bool(const qx::FileRecord&)>& test) {
        ResultSection section{title, QString::fromLatin1(symbol), {}};
        std::vector<qx::SearchHit> rest;
        // Each hit is moved out exactly once, into the section or into the rest. What stays behind
        // in the working list is moved-from and is replaced right after the loop.
        for (auto& hit : working) (test(hit.file) ? section.hits : rest).push_back(std::move(hit));
        working = std::move(rest);
        if (!section.hits.empty()) sections.push_back(std::move(section));
    };
    // Sections are regrouped on every read: the memo asks the disk once per path.
    take(folders, "folder", [](const qx::FileRecord& f) { return FolderMemo::isFolder(f); });
    // The best match is the highest-ranked hit that is not a folder, whatever its kind. For folder
    // A, photo B, app C, photo D the result is Cartelle [A], Migliore corrispondenza [B], App [C],
    // Foto [D]. Without the guard, front() on a list of folders alone would be undefined.
    if (!working.empty()) {
        sections.push_back(ResultSection{bestMatch, QStringLiteral("star"), {working.front()}});
        working.erase(working.begin());
    }
    take(apps, "app", isApp);
    take(documents, "doc.text", [](const qx::FileRecord& f) { return f.kind == qx::FileKind::document; });
    take(photos, "photo", [](const qx::FileRecord& f) { return f.kind == qx::FileKind::photo; });
    take(screenshots, "camera.viewfinder", [](const qx::FileRecord& f) { return f.kind == qx::FileKind::screenshot; });
    // Accepts everything, so no hit is lost; it must stay the last pass or it would starve those
    // after it.
    take(other, "doc", [](const qx::FileRecord&) { return true; });
    return sections;
}

const std::unordered_set<std::string>& QuickSearchModel::technicalExtensions() {
    // Initialised on the first call and shared afterwards. It starts from a copy of the noise
    // extensions, so the additions do not reach that set. New entries must be lower case, because
    // the lookup key is lowercased.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> out = SpotlightSearch::noiseExtensions();
        for (const char* extension : {"md",         "markdown", "mdx",        "jsonl",        "mjs",
                                      "cjs",        "mts",      "cts",        "dart",         "vue",
                                      "svelte",     "kts",      "cs",         "fs",           "scala",
                                      "lua",        "pl",       "r",          "jl",           "ex",
                                      "exs",        "erl",      "hs",         "clj",          "zig",
                                      "nim",        "mm",       "hpp",        "cc",           "cxx",
                                      "ps1",        "bat",      "zsh",        "bash",         "fish",
                                      "arb",        "proto",    "graphql",    "gql",          "tf",
                                      "hcl",        "conf",     "properties", "editorconfig", "lst",
                                      "sum",        "mod",      "pbxproj",    "xcconfig",     "entitlements",
                                      "storyboard", "xib",      "nib",        "tsbuildinfo",  "d",
                                      "less",       "sass",     "styl",       "ejs",          "hbs",
                                      "j2",         "jinja",    "twig",       "patch",        "diff",
                                      "csproj",     "sln",      "vcxproj",    "iml",          "pom",
                                      "jar",        "wasm",     "pdb",        "dsym",         "snap",
                                      "lcov",       "coverage", "ndjson",     "csv",          "tsv",
                                      "txt",        "html",     "htm",        "pyc",          "o",
                                      "a",          "dylib",    "class",      "env",          "gitignore",
                                      "dockerfile", "makefile", "gradle",     "lockb",        "bak",
                                      "tmp",        "cache",    "db",         "sqlite",       "pid",
                                      "out"}) {
            out.insert(extension);
        }
        return out;
    }();
    return set;
}

bool QuickSearchModel::isTechnical(const qx::FileRecord& file) {
    std::string extension = file.fileExtension();
    // A file without an extension is never technical and stays on screen.
    if (extension.empty()) return false;
    // Only the ASCII letters change, independent of the locale; other bytes pass untouched.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return technicalExtensions().count(extension) > 0;
}

}  // namespace qxapp
