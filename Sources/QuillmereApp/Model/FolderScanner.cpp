/*
 * Finds folders worth offering for search and counts the documents and photos in each.
 * candidates() lists the user folders, cloud folders and remaining home folders; scan() counts
 * them all in parallel through count(), drops the empty ones that are not always offered, and
 * sorts the rest. Each count is a recursive Walk with its own entry and time budget, so one huge
 * folder cannot use up another's share. scanAsync() runs the same scan on a pool thread and queues
 * the result to the main thread. The only shared state is the constant name tables.
 */
#include "QuillmereApp/Model/FolderScanner.h"

#include "QXCore/FilePath.h"
#include "QXCore/FileSystem.h"
#include "QXCore/PathGuard.h"
#include "QXCore/Text.h"
#include "QXWatch/Places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <future>

namespace qxapp {

// The path is cleaned first because a trailing slash would leave an empty last part.
// "/home/u/Scaricati/" gives "Scaricati"; with no slash at all, lastIndexOf is -1 and the whole
// text is returned.
QString FolderScanner::userFolderName(QStandardPaths::StandardLocation location) {
    const QString path = QDir::cleanPath(QStandardPaths::writableLocation(location));
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString FolderScanner::roleOf(const QString& name) {
    const std::pair<QStandardPaths::StandardLocation, const char*> roles[] = {
        {QStandardPaths::DownloadLocation, "Download"},
        {QStandardPaths::DesktopLocation, "Scrivania"},
        {QStandardPaths::DocumentsLocation, "Documenti"},
        {QStandardPaths::PicturesLocation, "Immagini"},
    };
    // The first match wins when two locations share the same folder name.
    for (const auto& [location, role] : roles) {
        if (name == userFolderName(location)) return QString::fromLatin1(role);
    }
    return name;
}

// scan() ranks by these names, so the last one must stay equal to the name candidates() gives the
// cloud drive.
std::vector<QString> FolderScanner::preferredOrder() {
    return {userFolderName(QStandardPaths::DownloadLocation), userFolderName(QStandardPaths::DesktopLocation),
            userFolderName(QStandardPaths::DocumentsLocation), userFolderName(QStandardPaths::PicturesLocation),
            QStringLiteral("iCloud Drive")};
}

std::vector<QString> FolderScanner::alwaysOffered() {
    return {userFolderName(QStandardPaths::DownloadLocation), userFolderName(QStandardPaths::DesktopLocation),
            userFolderName(QStandardPaths::DocumentsLocation)};
}

// Compared exactly, letter case included, and only with the direct children of the home; the walk
// below a folder uses noiseSegments() instead.
const std::unordered_set<std::string>& FolderScanner::skippedHomeFolders() {
    static const std::unordered_set<std::string> names{
        "Library",         "Applications",   "Public",    "Music",
        "Movies",          "Parallels",      "Games",     "Sites",
        "Postman",         "Code",           "Projects",  "Scripts",
        "development",     "develop",        "Templates", "PlayOnMac's virtual drives",
        "Calibre Library", "Beamdog Library"};
    return names;
}

// Walk::entered() reads two shapes: "/name/" matches a whole folder name, ".suffix/" matches the
// end of one. A new entry needs the closing slash in both, because the last character is cut off
// before comparing.
const std::vector<std::string>& FolderScanner::noiseSegments() {
    static const std::vector<std::string> segments{"/node_modules/", "/DerivedData/", "/site-packages/", "/.build/",
                                                   "/build/",        "/dist/",        "/Pods/",          "/venv/",
                                                   "/.venv/",        "/__pycache__/", "/assets/",        "/frames/",
                                                   "/test-results/", ".app/",         ".photoslibrary/", "/Library/"};
    return segments;
}

// What the desktop's file search filed as composite documents, spreadsheets and presentations.
const std::unordered_set<std::string>& FolderScanner::documentExtensions() {
    // Lower case and without the dot, as the walk looks extensions up in that form. The same holds
    // for the photo set.
    static const std::unordered_set<std::string> set{"pdf",  "doc", "docx", "odt",     "rtf", "epub", "pages", "xls",
                                                     "xlsx", "ods", "csv",  "numbers", "ppt", "pptx", "odp",   "key"};
    return set;
}

const std::unordered_set<std::string>& FolderScanner::photoExtensions() {
    static const std::unordered_set<std::string> set{"jpg",  "jpeg", "png",  "heic", "heif", "webp", "gif", "tif",
                                                     "tiff", "bmp",  "avif", "dng",  "cr2",  "nef",  "arw"};
    return set;
}

namespace {

// The state of one count, shared by all levels of the recursion. The budget is held by reference
// and must outlive the walk; count() keeps it as its own parameter.
struct Walk {
    const FolderScanner::Budget& budget;
    std::chrono::steady_clock::time_point deadline;
    FolderScanner::Counts counts;
    int entries = 0;

    // Asked only when another entry is waiting, so a tree with exactly maxEntries entries is still
    // reported complete if time is left.
    bool spent() {
        if (entries >= budget.maxEntries || std::chrono::steady_clock::now() >= deadline) {
            counts.complete = false;
            return true;
        }
        return false;
    }

    // A folder below the counted one is entered unless a noise segment would name it:
    // "/<name>/" for the listed folder names, "<name>" ending in ".app" or ".photoslibrary".
    static bool entered(const std::string& name) {
        if (name.starts_with(".")) return false;
        for (const std::string& segment : FolderScanner::noiseSegments()) {
            // "/build/" is cut to "build" and must equal the name, so "builder" is entered.
            if (segment.front() == '/' && segment.substr(1, segment.size() - 2) == name) return false;
            // ".app/" is cut to ".app", so "Editor.app" is refused.
            if (segment.front() == '.' && name.ends_with(segment.substr(0, segment.size() - 1))) return false;
        }
        return true;
    }

    // Goes depth first. Once the budget is spent, each outer level finds it spent at its next
    // entry and returns too, so the recursion unwinds without further listing. A folder that
    // cannot be listed adds nothing and leaves the count marked complete.
    void folder(const std::string& path) {
        std::vector<qx::ListedEntry> items;
        if (!qx::listFolder(path, items)) return;
        for (auto& [name, type] : items) {
            if (spent()) return;
            // Hidden and unrecognised entries use up the budget too, as it limits the work done
            // and not the files found.
            ++entries;
            if (name.starts_with(".")) continue;
            std::string child = qx::filepath::joined(path, name);
            // A listing may leave the type open; only then is the extra look-up paid for, and an
            // entry that fails it is skipped.
            if (type == qx::EntryType::unknown) {
                qx::ItemFacts facts;
                if (!qx::readFacts(child, facts)) continue;
                type = facts.type;
            }
            if (type == qx::EntryType::directory) {
                if (entered(name)) folder(child);
            } else if (type == qx::EntryType::regular) {
                std::string ext = qx::text::lowercased(qx::filepath::extension(name));
                if (FolderScanner::documentExtensions().contains(ext))
                    ++counts.documents;
                else if (FolderScanner::photoExtensions().contains(ext))
                    ++counts.photos;
            }
        }
    }
};

bool isDirectoryEntry(const std::string& path) {
    qx::ItemFacts facts;
    return qx::readFacts(path, facts) && facts.type == qx::EntryType::directory;
}

// A home folder whose extension marks it as a bundle is an item in its own right, not a place to
// search.
bool isPackage(const std::string& name) {
    const std::string ext = qx::text::lowercased(qx::filepath::extension(name));
    if (ext.empty()) return false;
    for (std::string_view bundle : qx::PathGuard::bundleExtensions())
        if (bundle == ext) return true;
    return false;
}

std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> names;
    (void)qx::FileSystem::real().listDirectory(folder, names);  // an unreadable folder lists nothing
    return names;
}

}  // namespace

FolderScanner::Counts FolderScanner::count(const QString& folder, Budget budget) {
    // The deadline starts here, per folder. The starting folder is not put to entered(), so a
    // cloud folder below "Library" is counted although the walk would never enter "Library"
    // itself.
    Walk walk{budget, std::chrono::steady_clock::now() + budget.maxTime, {}, 0};
    walk.folder(QDir::cleanPath(folder).toStdString());
    return walk.counts;
}

// The order matters: the home folders come last so that they can be checked against everything
// listed before them.
std::vector<FolderScanner::Candidate> FolderScanner::candidates() {
    const QString home = QDir::homePath();
    // The XDG user folders under the names the disk and the file manager give them.
    auto user = [](QStandardPaths::StandardLocation location, const char* note) {
        return Candidate{QStandardPaths::writableLocation(location), userFolderName(location), QString::fromUtf8(note)};
    };
    std::vector<Candidate> list{
        user(QStandardPaths::DownloadLocation, "Dove arriva quasi tutto"),
        user(QStandardPaths::DesktopLocation, ""),
        user(QStandardPaths::DocumentsLocation, ""),
        user(QStandardPaths::PicturesLocation, "Foto e immagini salvate"),
    };
    const QString cloudDrive = home + "/Library/Mobile Documents/com~apple~CloudDocs";
    if (QFileInfo::exists(cloudDrive))
        list.push_back({cloudDrive, "iCloud Drive", "I file solo online restano online"});
    const std::string cloudStorage = (home + "/Library/CloudStorage").toStdString();
    for (const std::string& entry : listNames(cloudStorage)) {
        // Bytes that are not valid UTF-8 would be altered in a QString, and the resulting path
        // would no longer name the folder.
        if (entry.starts_with(".") || !qx::text::isValidUtf8(entry)) continue;
        std::string provider;
        size_t start = 0;
        // "GoogleDrive-work" gives "GoogleDrive", shown as "Google Drive" below; "-Abc-1" has an
        // empty first piece, so the search moves on and gives "Abc".
        while (start < entry.size()) {  // the first non-empty piece before a "-"
            size_t dash = entry.find('-', start);
            std::string piece = entry.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
            if (!piece.empty()) {
                provider = piece;
                break;
            }
            if (dash == std::string::npos) break;
            start = dash + 1;
        }
        QString name = QString::fromStdString(provider).replace("GoogleDrive", "Google Drive");
        list.push_back({QString::fromStdString(qx::filepath::joined(cloudStorage, entry)), name, "Servizio cloud"});
    }

    // Holds the folder names already listed, so that the downloads folder, for one, does not
    // appear again as an ordinary home folder.
    std::unordered_set<std::string> known;
    for (const Candidate& c : list) known.insert(qx::filepath::lastComponent(QDir::cleanPath(c.path).toStdString()));
    std::vector<std::string> homeEntries = listNames(home.toStdString());
    // The sort in scan() is stable, so this order decides between home folders with equal totals.
    std::sort(homeEntries.begin(), homeEntries.end());
    for (const std::string& entry : homeEntries) {
        if (entry.starts_with(".") || skippedHomeFolders().contains(entry) || known.contains(entry)) continue;
        if (!qx::text::isValidUtf8(entry)) continue;
        const std::string path = qx::filepath::joined(home.toStdString(), entry);
        // The disk is asked only after the cheaper name tests have passed.
        if (!isDirectoryEntry(path) || isPackage(entry)) continue;
        list.push_back({QString::fromStdString(path), QString::fromStdString(entry), "Nella tua cartella Home"});
    }
    return list;
}

std::vector<FolderScanner::Found> FolderScanner::scan(Budget budget) {
    const std::vector<Candidate> folders = candidates();
    std::vector<std::future<Counts>> counting;
    // Folder and budget are copied into each task. The futures keep the order of the folders, so
    // the same index pairs a count with its folder below.
    for (const Candidate& c : folders)
        counting.push_back(std::async(std::launch::async, [c, budget] { return count(c.path, budget); }));
    std::vector<Found> found;
    const std::vector<QString> always = alwaysOffered();
    for (size_t i = 0; i < folders.size(); ++i) {
        // Waits for that folder's count; the whole scan therefore lasts about as long as the
        // slowest one.
        Counts counts = counting[i].get();
        Found f{folders[i].path, folders[i].name, folders[i].note, counts.documents, counts.photos};
        if (f.total() > 0 || std::find(always.begin(), always.end(), f.name) != always.end())
            found.push_back(std::move(f));
    }
    const std::vector<QString> order = preferredOrder();
    // A name outside the preferred list gets the list's size, 5, as its rank. All such folders
    // therefore follow the known ones and are ordered among themselves by total.
    auto rank = [&order](const QString& name) {
        auto at = std::find(order.begin(), order.end(), name);
        return static_cast<size_t>(at - order.begin());
    };
    std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
        return a.total() > b.total();
    });
    return found;
}

void FolderScanner::scanAsync(QObject* context, std::function<void(std::vector<Found>)> done) {
    QPointer<QObject> receiver(context);
    // The pool thread mostly waits here; the counts run on threads of their own through
    // std::async, so they need no free place in the pool.
    QThreadPool::globalInstance()->start([receiver, done = std::move(done)] {
        auto found = scan();
        // The receiver may go on the main thread at any moment: it is looked at there, never
        // here, where it could be deleted between the test and the use.
        QMetaObject::invokeMethod(
            qApp,
            [receiver, done, found = std::move(found)]() mutable {
                if (receiver) done(std::move(found));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace qxapp
