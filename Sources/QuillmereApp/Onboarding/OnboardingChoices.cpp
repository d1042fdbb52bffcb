/*
 * Holds the first-run folder list with its ticks, and keeps the scan's counts apart in a map keyed
 * by path. A scan result rebuilds the list and carries over the folders already in it; later ticks
 * and additions edit that list in place. The chosen paths come out in list order. The shortcut
 * functions keep no state here and go through QuickSearchShortcut.
 */
#include "QuillmereApp/Onboarding/OnboardingChoices.h"

#include "QuillmereApp/Design/QuickSearchShortcut.h"
#include "QuillmereApp/Shared/Fmt.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qxapp {

QStringList OnboardingChoices::defaultNames() {
    const auto always = FolderScanner::alwaysOffered();  // by their real names
    return QStringList(always.begin(), always.end());
}

void OnboardingChoices::setFound(const std::vector<FolderScanner::Found>& found) {
    found_.clear();
    for (const auto& f : found) found_.try_emplace(f.path, f);
    std::vector<FolderChoice> choices;
    for (const auto& f : found) {
        FolderChoice choice = FolderChoice::from(f);
        // With the threshold at 20, a folder of 20 files is ticked, and one of 19 only if its name
        // is among defaultNames().
        choice.selected = f.total() >= selectionThreshold || defaultNames().contains(f.name);
        choices.push_back(choice);
    }
    // Entries are matched by path, so a folder both added and found is listed once, as the scan's
    // entry.
    for (const auto& added : folders_) {
        const bool listed =
            std::any_of(choices.begin(), choices.end(), [&](const FolderChoice& c) { return c.path == added.path; });
        if (!listed) choices.push_back(added);
    }
    folders_ = std::move(choices);
}

// The pointer leads into found_ and holds until the next setFound(), which clears the map.
const FolderScanner::Found* OnboardingChoices::found(const QString& path) const {
    const auto known = found_.find(path);
    return known == found_.end() ? nullptr : &known->second;
}

bool OnboardingChoices::choose(const QString& id, bool selected) {
    bool changed = false;
    for (auto& choice : folders_) {
        if (choice.id != id || choice.selected == selected) continue;
        choice.selected = selected;
        changed = true;
    }
    return changed;
}

bool OnboardingChoices::add(const QString& path) {
    // Cleaning makes "/home/u/Progetti/" equal to "/home/u/Progetti" for the comparison below. It
    // works on the text alone and resolves no symbolic links.
    const QString clean = QDir::cleanPath(path);
    for (const auto& choice : folders_) {
        if (choice.path == clean) return false;
    }
    folders_.push_back(FolderChoice{clean, QFileInfo(clean).fileName(), clean, clean, true, 0});
    return true;
}

bool OnboardingChoices::anyChosen() const {
    return std::any_of(folders_.begin(), folders_.end(), [](const FolderChoice& c) { return c.selected; });
}

QStringList OnboardingChoices::chosenPaths() const {
    QStringList chosen;
    for (const auto& choice : folders_) {
        if (choice.selected) chosen << choice.path;
    }
    return chosen;
}

QString OnboardingChoices::summary(const FolderScanner::Found& found) {
    if (found.total() == 0) return QStringLiteral("da controllare");
    QStringList parts;
    if (found.documents > 0) parts << Fmt::count(found.documents) + QStringLiteral(" documenti");
    if (found.photos > 0) parts << Fmt::count(found.photos) + QStringLiteral(" immagini");
    return parts.join(QStringLiteral(" · "));
}

bool OnboardingChoices::isReadable(const QString& path) {
    const QFileInfo info(path);
    // On Unix a directory needs read permission to be listed and execute permission to reach what
    // is in it.
    return info.isDir() && info.isReadable() && info.isExecutable();
}

QKeySequence OnboardingChoices::storedShortcut() {
    // A cleared shortcut reads as the default here: the recorder offers it again.
    const std::optional<QKeySequence> keys = QuickSearchShortcut::recorded();
    return !keys || keys->isEmpty() ? QuickSearchShortcut::defaultKeys() : *keys;
}

void OnboardingChoices::storeShortcut(const QKeySequence& keys) {
    QuickSearchShortcut::record(keys);
}

}  // namespace qxapp
