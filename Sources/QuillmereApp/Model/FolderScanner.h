// Suggests search folders at first run: the usual folders of the home (downloads, desktop,
// documents, pictures), cloud folders when present and the other visible home folders, each
// with the documents and photos it holds, counted by a bounded walk (entry and time budget per
// folder) that recognises files by extension. Nothing is read or stored.
//
//   auto found = qxapp::FolderScanner::scan();          // blocking; counts run side by side
//   qxapp::FolderScanner::scanAsync(this, [this](std::vector<FolderScanner::Found> f) { ... });
//
// Stateless; every call is thread-safe. scanAsync delivers on `context`'s thread.
#pragma once

#include <QObject>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qxapp {

struct FolderScanner {
    struct Found {
        QString path;
        QString name;  // Italian names for the usual folders
        QString note;  // may be empty
        int documents = 0;
        int photos = 0;

        int total() const { return documents + photos; }
        QString id() const { return path; }
        bool operator==(const Found&) const = default;
    };

    struct Candidate {
        QString path;
        QString name;
        QString note;
        bool operator==(const Candidate&) const = default;
    };

    // A walk stops at whichever comes first and reports what it counted so far.
    struct Budget {
        int maxEntries = 200'000;
        std::chrono::milliseconds maxTime{4000};
    };

    struct Counts {
        int documents = 0;
        int photos = 0;
        bool complete = true;  // false when the budget ran out
    };

    static std::vector<Found> scan(Budget budget);
    static std::vector<Found> scan() { return scan(Budget{}); }
    static void scanAsync(QObject* context, std::function<void(std::vector<Found>)> done);
    static std::vector<Candidate> candidates();
    // Documents and images below a folder, without hidden items and developer or library
    // folders; symbolic links are not followed.
    static Counts count(const QString& folder, Budget budget);

    // The name of a user folder as the disk and the file manager show it: the last part of
    // its XDG path ("Scaricati" on an Italian desktop, "Downloads" where no user-dirs.dirs
    // names it).
    static QString userFolderName(QStandardPaths::StandardLocation location);
    // The Italian word of the role a folder name plays ("Download" for the real name of the
    // downloads folder, "Scrivania", "Documenti", "Immagini"), else the name itself.
    static QString roleOf(const QString& name);
    // The order folders are offered in, by their real names; others follow, larger totals first.
    static std::vector<QString> preferredOrder();
    // Offered even when nothing was counted in them (downloads, desktop, documents).
    static std::vector<QString> alwaysOffered();
    static const std::unordered_set<std::string>& skippedHomeFolders();
    static const std::vector<std::string>& noiseSegments();
    static const std::unordered_set<std::string>& documentExtensions();
    static const std::unordered_set<std::string>& photoExtensions();
};

// The onboarding's choice of one folder.
struct FolderChoice {
    QString id;  // the folder's path
    QString name;
    QString note;
    QString path;
    bool selected = true;
    int fileCount = 0;

    static FolderChoice from(const FolderScanner::Found& found) {
        return {found.path, found.name, found.note, found.path, true, found.total()};
    }
    bool operator==(const FolderChoice&) const = default;
};

}  // namespace qxapp
