// What the first-run window decides, apart from how it shows it: the folders offered and
// which are ticked (the likely ones: 20 files or more, or Download, Scrivania, Documenti),
// the folders the user adds, the summary of what was counted in each, and the stored
// quick-search shortcut. QtCore only, so it is tested without a window.
//
//   qxapp::OnboardingChoices choices;
//   choices.setFound(FolderScanner::scan(home));   // ticks the likely folders
//   choices.add(QStringLiteral("/home/u/Progetti"));
//   settings.setSearchFolderPaths(choices.chosenPaths());
//
// Main thread only (the settings).
#pragma once

#include "QuillmereApp/Model/FolderScanner.h"

#include <QKeySequence>
#include <QStringList>

#include <map>
#include <vector>

namespace qxapp {

class OnboardingChoices final {
public:
    static constexpr int selectionThreshold = 20;
    static QStringList defaultNames();

    const std::vector<FolderChoice>& folders() const { return folders_; }
    // The walk's answer: one choice per folder found, the likely ones ticked; folders the user
    // added while the walk ran stay, ticked as they were.
    void setFound(const std::vector<FolderScanner::Found>& found);
    // The counts of a folder found by the walk, if it was.
    const FolderScanner::Found* found(const QString& path) const;
    // Ticks or unticks the folder with this id; false when nothing changed.
    bool choose(const QString& id, bool selected);
    // Appends a folder, ticked; false when it is already listed.
    bool add(const QString& path);
    bool anyChosen() const;
    QStringList chosenPaths() const;

    // "12 documenti · 3 immagini", "da controllare" when nothing was counted.
    static QString summary(const FolderScanner::Found& found);
    // Whether a chosen folder can be read now.
    static bool isReadable(const QString& path);
    // The stored quick-search shortcut, or its default.
    static QKeySequence storedShortcut();
    static void storeShortcut(const QKeySequence& keys);

private:
    std::vector<FolderChoice> folders_;
    std::map<QString, FolderScanner::Found> found_;
};

}  // namespace qxapp
