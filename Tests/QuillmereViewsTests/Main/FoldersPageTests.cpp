// The folders page over the real settings and library: folders added through the chooser,
// counted, removed, and an empty list that survives a restart.
#include "QuillmereViewsTests/PagesFixture.h"

#include "QuillmereApp/Main/FoldersPage.h"

#include "Support/ViewSnapshots.h"

using namespace qxapp;
using namespace qxapp::pagestest;

namespace {

// Drives the folders page through adding, counting and removing, then reads the outcome from the
// stored settings, the row texts and the light indexer's run counter. Queued dialog answers take
// the place of a user at the folder chooser. One helper creates real directories while the other
// only writes library records with no files behind them, so the row counts can only come from the
// library.
class FoldersPageTest : public PagesTest {
protected:
    QString folder(const char* name) {
        fs::create_directories(inHome(name));
        return QString::fromStdString(inHome(name));
    }
    // Each record gets its own path (f0.pdf, f1.pdf and so on), so none replaces another. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    void storeUnder(const QString& path, int count) {
        for (int i = 0; i < count; ++i) {
            auto r = qx::FileRecord::make(path.toStdString() + "/f" + std::to_string(i) + ".pdf", "f.pdf",
                                          qx::FileRecord::Status::indexed, qx::FileKind::document,
                                          qx::FileCategory::documents);
            ASSERT_TRUE(model->library().upsert(r));
        }
    }
};

TEST_F(FoldersPageTest, AddCountAndRemove) {
    auto& m = started();
    const QString documenti = folder("Documenti");
    const QString download = folder("Download");
    m.settings().setSearchFolderPaths({documenti});
    FoldersPage page(m, dialogs);
    page.show();
    // Runs are compared with the number at the start, so those asked for during start-up don't
    // matter.
    auto runs = [&] { return int(m.indexingControl().lightIndexer().runsAsked()); };
    const int starts = runs();

    // Each add() takes one answer in order: a new folder, one already listed, then a cancelled
    // chooser.
    dialogs.folders = {download, documenti, std::nullopt};
    page.add();
    EXPECT_EQ(m.settings().searchFolderPaths(), (QStringList{documenti, download}));
    EXPECT_EQ(runs(), starts + 1) << "the model brings indexing up to date";
    EXPECT_EQ(dialogs.folderRequests[0].prompt, "Cerca anche qui");
    page.add();  // already listed: unchanged, still reported
    EXPECT_EQ(m.settings().searchFolderPaths(), (QStringList{documenti, download}));
    EXPECT_EQ(runs(), starts + 2);
    page.add();  // cancelled: nothing at all
    EXPECT_EQ(runs(), starts + 2);
    EXPECT_EQ(page.shownPaths(), (QStringList{documenti, download}));
    page.resize(929, 640);  // beside the sidebar in a main window of the first size
    drainEvents();
    qxtest::saveSnapshots(&page, "folders-page");

    storeUnder(documenti, 1234);
    // "Documenti2" begins with the text "Documenti". Matching on the bare prefix would count 1,237
    // files instead of 1,234.
    storeUnder(QString::fromStdString(inHome("Documenti2")), 3);  // a sibling, not inside
    m.refresh();  // the total changes while the page is shown: counted again
    EXPECT_EQ(page.rowStatus(documenti), "1.234 file capiti");
    EXPECT_EQ(page.rowStatus(download), "0 file capiti");
    fs::remove_all(download.toStdString());
    // The directory is gone from disk but still in the settings, so the row stays and a new count
    // turns its status into a notice.
    page.count();
    EXPECT_EQ(page.rowStatus(download), "Non trovata");

    page.remove(download);
    EXPECT_EQ(m.settings().searchFolderPaths(), QStringList{documenti});
    EXPECT_EQ(page.shownPaths(), QStringList{documenti});
}

TEST_F(FoldersPageTest, RemovingEveryFolderPersistsAnEmptyListAcrossARestart) {
    auto& m = started();
    ASSERT_FALSE(m.settings().searchFolderPaths().isEmpty()) << "the default folders";
    {
        FoldersPage page(m, dialogs);
        for (const QString& path : m.settings().searchFolderPaths()) page.remove(path);
        EXPECT_TRUE(page.shownPaths().isEmpty());
    }
    // The old model is destroyed before the new one is made, so the second can only know what was
    // stored.
    model.reset();
    auto& restarted = make();
    EXPECT_TRUE(restarted.settings().searchFolderPaths().isEmpty()) << "not the defaults again";
    FoldersPage page(restarted, dialogs);
    EXPECT_TRUE(page.shownPaths().isEmpty());
}

TEST(FoldersPage, HomeIsShownAsTilde) {
    EXPECT_EQ(FoldersPage::shownPath("/home/ada/Documenti", "/home/ada"), "~/Documenti");
    EXPECT_EQ(FoldersPage::shownPath("/home/ada", "/home/ada"), "~");
    // "/home/adamo" starts with "/home/ada", but the match must end at a path separator, so this
    // path isn't shortened.
    EXPECT_EQ(FoldersPage::shownPath("/home/adamo/Documenti", "/home/ada"), "/home/adamo/Documenti");
    EXPECT_EQ(FoldersPage::shownPath("/media/dati", "/home/ada"), "/media/dati");
}

}  // namespace
