/*
 * Tests FolderScanner on real directory trees built in the test's home: which folders it offers
 * and in what order, how it follows the desktop's own folder names, which files a count leaves out
 * and what a whole scan returns. The fixture fills folders with numbered files and reduces
 * candidates to their names, so expectations can be compared as plain lists.
 */
#include "QuillmereApp/Model/FolderScanner.h"
#include "Support/AppTestEnvironment.h"

#include <QStandardPaths>

#include <filesystem>

using qxapp::FolderScanner;
namespace fs = std::filesystem;

namespace {

class FolderScannerTest : public qxtest::AppTest {
protected:
    // Numbering starts at 0: a stem "a" with "pdf" and n = 2 gives a0.pdf and a1.pdf.
    void files(const std::string& folder, const std::string& stem, const std::string& ext, int n) {
        for (int i = 0; i < n; ++i) qxtest::writeFile(inHome(folder + "/" + stem + std::to_string(i) + "." + ext));
    }
    static std::vector<QString> names(const std::vector<FolderScanner::Candidate>& list) {
        std::vector<QString> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    }
};

TEST_F(FolderScannerTest, CandidatesAreTheUsualFoldersCloudFoldersAndVisibleHomeFolders) {
    // "Projects" is skipped but "projects" is expected among the results, so the skipped names are
    // matched by case.
    for (const char* folder :
         {"Projects", "Music", "Library/CloudStorage", "projects", ".nascosta", "Lavoro", "Tesi.app", "Archivio"})
        fs::create_directories(inHome(folder));
    for (const char* cloud : {"GoogleDrive-me@example.com", "OneDrive-Lavoro", "Dropbox", ".hidden"})
        fs::create_directories(inHome(std::string("Library/CloudStorage/") + cloud));
    qxtest::writeFile(inHome("note.txt"));
    fs::create_symlink(inHome("Lavoro"), inHome("Scorciatoia"));

    auto list = FolderScanner::candidates();
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0].path, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_EQ(list[0].note, "Dove arriva quasi tutto");
    auto all = names(list);
    // No user-dirs.dirs here: the XDG folders are the English defaults, and so are their names.
    std::vector<QString> expectedStart{"Downloads", "Desktop", "Documents", "Pictures"};
    EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), all.begin()));
    // Positions 4 to 6 hold the cloud folders, sorted here so that their order among themselves
    // does not matter. The account part is dropped: "OneDrive-Lavoro" is offered as "OneDrive".
    std::vector<QString> cloud(all.begin() + 4, all.begin() + 7);
    std::sort(cloud.begin(), cloud.end());
    EXPECT_EQ(cloud, (std::vector<QString>{"Dropbox", "Google Drive", "OneDrive"}));
    // Not sorted first, unlike the cloud folders, so the order of the home folders is part of the
    // check.
    std::vector<QString> rest(all.begin() + 7, all.end());
    EXPECT_EQ(rest, (std::vector<QString>{"Archivio", "Lavoro", "projects"}))
        << "skipped names, hidden folders, files, links and packages are not offered";
}

TEST_F(FolderScannerTest, UserFoldersGoByTheNamesTheDesktopGivesThem) {
    // An Italian desktop: xdg-user-dirs named the folders in Italian. The file outlives the
    // test's home, so it goes when the test ends.
    const std::string userDirs = qgetenv("XDG_CONFIG_HOME").toStdString() + "/user-dirs.dirs";
    // A destructor does this because a failed ASSERT returns from the test at once, and the file
    // would then rename the folders of later tests.
    struct Remove {
        std::string path;
        ~Remove() { fs::remove(path); }
    } remove{userDirs};
    qxtest::writeFile(userDirs,
                      "XDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\nXDG_PICTURES_DIR=\"$HOME/Immagini\"\n");
    for (const char* folder : {"Scaricati", "Scrivania", "Documenti", "Immagini"}) fs::create_directories(inHome(folder));
    auto all = names(FolderScanner::candidates());
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(std::vector<QString>(all.begin(), all.begin() + 4),
              (std::vector<QString>{"Scaricati", "Scrivania", "Documenti", "Immagini"}));
    // The download folder maps to a fixed role; Immagini, though it is the pictures folder here,
    // and Progetti come back under their own names.
    EXPECT_EQ(FolderScanner::roleOf("Scaricati"), "Download");
    EXPECT_EQ(FolderScanner::roleOf("Immagini"), "Immagini");
    EXPECT_EQ(FolderScanner::roleOf("Progetti"), "Progetti");
    EXPECT_EQ(FolderScanner::alwaysOffered(), (std::vector<QString>{"Scaricati", "Scrivania", "Documenti"}));
}

TEST_F(FolderScannerTest, CountsLeaveOutHiddenAndDeveloperTerritory) {
    // Documents come to 2 + 1 = 3, with "PDF" counted like "pdf", and photos to 3. Each group that
    // must be left out has 5 files, so a single one slipping in would change a total.
    files("Documenti", "a", "pdf", 2);
    files("Documenti/sub", "b", "PDF", 1);
    files("Documenti/sub", "c", "jpg", 3);
    files("Documenti/.nascosta", "d", "pdf", 5);
    files("Documenti/x/node_modules/y", "e", "pdf", 5);
    files("Documenti/Foto.photoslibrary", "f", "jpg", 5);
    files("Documenti/build", "g", "pdf", 5);
    files("Documenti", "h", "txt", 5);
    auto counts = FolderScanner::count(QString::fromStdString(inHome("Documenti")), {});
    EXPECT_EQ(counts.documents, 3);
    EXPECT_EQ(counts.photos, 3);
    EXPECT_TRUE(counts.complete);

    // Only the upper bound is checked, because which two entries are met first depends on the
    // directory order.
    auto cut = FolderScanner::count(QString::fromStdString(inHome("Documenti")), {.maxEntries = 2});
    EXPECT_FALSE(cut.complete);
    EXPECT_LE(cut.documents + cut.photos, 2);
}

TEST_F(FolderScannerTest, ScanOffersWhatHoldsSomethingInThePreferredOrder) {
    files("Documents", "a", "pdf", 1);
    files("Library/Mobile Documents/com~apple~CloudDocs", "i", "pdf", 5);
    files("Piccola", "p", "png", 10);
    files("Grande", "g", "pdf", 300);
    fs::create_directories(inHome("Vuota"));
    auto found = FolderScanner::scan();
    std::vector<QString> order;
    for (const auto& f : found) order.push_back(f.name);
    EXPECT_EQ(order, (std::vector<QString>{"Downloads", "Desktop", "Documents", "iCloud Drive", "Grande", "Piccola"}))
        << "the three usual folders always; Pictures and empty folders only when they hold something";
    // Downloads is listed with a total of 0. Index 4 is Grande, whose 300 documents must also
    // arrive as the file count of the choice made from it.
    EXPECT_EQ(found[0].total(), 0);
    EXPECT_EQ(found[4].documents, 300);
    EXPECT_EQ(qxapp::FolderChoice::from(found[4]).fileCount, 300);
}

}  // namespace
