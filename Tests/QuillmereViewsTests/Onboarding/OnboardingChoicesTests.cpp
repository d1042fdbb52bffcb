// The first run's choices without a window: the likely folders ticked, the user's own kept
// across the walk's answer, and the ticked paths in list order.
#include "QuillmereApp/Onboarding/OnboardingChoices.h"

#include <gtest/gtest.h>

using namespace qxapp;

namespace {

// Exercises OnboardingChoices with no window and no real folders: hand-made entries with chosen
// counts stand in for what a walk of the home would report. The test adds a folder first, then
// hands over the walk's answer, then changes ticks, and the list it reads back depends on that
// order.
FolderScanner::Found folder(const char* name, int documents, int photos = 0) {
    FolderScanner::Found f;
    f.name = QString::fromLatin1(name);
    f.path = QStringLiteral("/home/u/") + f.name;
    f.documents = documents;
    f.photos = photos;
    return f;
}

}  // namespace

TEST(OnboardingChoicesTest, TicksTheLikelyFoldersAndKeepsTheUsersOwn) {
    // The downloads folder by its real name on this desktop ("Scaricati", "Downloads", ...).
    const std::string downloads = OnboardingChoices::defaultNames().front().toStdString();
    // Has to be spelt just as folder() builds its paths, because choose() looks the entry up by
    // this text.
    const QString downloadsPath = QStringLiteral("/home/u/") + QString::fromStdString(downloads);
    OnboardingChoices choices;
    EXPECT_TRUE(choices.add(QStringLiteral("/home/u/Progetti/../Lavoro")));
    EXPECT_FALSE(choices.add(QStringLiteral("/home/u/Lavoro/"))) << "the same folder, written otherwise";
    // Foto reaches the threshold with both counts together, 12 + 8 = 20, while Musica stops one
    // short at 19. The downloads folder holds nothing and is ticked by name alone.
    choices.setFound({folder(downloads.c_str(), 0), folder("Musica", 19), folder("Foto", 12, 8), folder("Vecchi", 3)});
    std::vector<std::pair<std::string, bool>> shown;
    for (const auto& c : choices.folders()) shown.emplace_back(c.name.toStdString(), c.selected);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{
                         {downloads, true}, {"Musica", false}, {"Foto", true}, {"Vecchi", false}, {"Lavoro", true}}))
        << "a usual name, or 20 files and more; the folder added while the walk ran stays";
    EXPECT_TRUE(choices.choose(downloadsPath, false));
    EXPECT_FALSE(choices.choose(downloadsPath, false)) << "no change";
    EXPECT_EQ(choices.chosenPaths(), (QStringList{QStringLiteral("/home/u/Foto"), QStringLiteral("/home/u/Lavoro")}));
    ASSERT_TRUE(choices.found(QStringLiteral("/home/u/Foto")));
    EXPECT_EQ(OnboardingChoices::summary(*choices.found(QStringLiteral("/home/u/Foto"))),
              QStringLiteral("12 documenti · 8 immagini"));
    // Counts exist just for folders the walk reported; Lavoro was added by hand, so there is
    // nothing to look up.
    EXPECT_EQ(choices.found(QStringLiteral("/home/u/Lavoro")), nullptr);
    EXPECT_EQ(OnboardingChoices::summary(folder("Vuota", 0)), QStringLiteral("da controllare"));
    for (const auto& c : choices.folders()) choices.choose(c.id, false);
    EXPECT_FALSE(choices.anyChosen());
}
