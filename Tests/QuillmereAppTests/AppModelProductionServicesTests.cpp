// The production adapters: watcher events reach the handler on the model's thread in order,
// the catalogue finds a file of a search folder by name once refreshed, quick texts.
#include "Support/AppModelTestSupport.h"

#include "QuillmereApp/Model/ProductionServices.h"

#include <QThread>

using namespace qxapp;
using namespace qxtest;

namespace {

// Runs the real adapters on files in the test's home folder. Watcher events and catalogue results
// come back through the event loop, so the tests spin until they arrive.
class ProductionServicesTest : public AppTest {};

TEST_F(ProductionServicesTest, WatcherEventsArriveOnTheCallersThread) {
    const std::string folder = inHome("Scaricati");
    fs::create_directories(folder);
    auto watcher = makeFolderWatcher();
    std::vector<WatchEvent> events;
    QThread* thread = nullptr;
    watcher->setEventHandler([&](const WatchEvent& e) {
        events.push_back(e);
        thread = QThread::currentThread();
    });
    // The handler is set before the start and the file is written after it, so the file can be
    // learnt of only from an event.
    watcher->start({folder});
    writeFile(folder + "/fattura.pdf");
    ASSERT_TRUE(spinUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].kind, WatchEvent::Kind::changed);
    EXPECT_EQ(fs::path(events[0].path).filename(), "fattura.pdf");
    EXPECT_EQ(thread, QThread::currentThread());

    fs::remove(folder + "/fattura.pdf");
    // Looks at the last event and not at a fixed position, because one written file may give
    // several changed events before the removal.
    ASSERT_TRUE(spinUntil([&] { return events.back().kind == WatchEvent::Kind::removed; }));

    writeOldFile(folder + "/vecchio.txt");
    // The watcher gives back resolved paths, so the expected one is built from the canonical
    // folder; the two would differ if the home folder were reached through a link.
    EXPECT_EQ(watcher->existingFiles({folder}, 10),
              std::vector<std::string>{fs::canonical(folder).string() + "/vecchio.txt"});
}

TEST_F(ProductionServicesTest, CatalogFindsAFileOfASearchFolderByName) {
    const std::string folder = inHome("Documenti");
    writeOldFile(folder + "/preventivo-idraulico.pdf");
    auto library = qx::Library::inMemory();
    ASSERT_TRUE(library);
    auto catalog = makeCatalog(*library);
    // The refresh reads the folder into the catalogue and has to come before the search, which
    // looks up what was read.
    catalog->refresh({folder});
    std::optional<std::vector<CatalogItem>> found;
    catalog->search({"preventivo"}, {}, {folder}, 60,
                    [&](std::vector<CatalogItem> items) { found = std::move(items); });
    ASSERT_TRUE(spinUntil([&] { return found.has_value(); }));
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].path, folder + "/preventivo-idraulico.pdf");
    // The one query word is found in the file name, so the count is 1. The scoring of added
    // results works from this count.
    EXPECT_EQ((*found)[0].nameMatches, 1);
    auto record = catalog->record((*found)[0]);
    EXPECT_EQ(record.path, folder + "/preventivo-idraulico.pdf");
    EXPECT_TRUE(catalog->isMoneyWord("fatture"));

    // Resting hands its readers back; the next search opens them anew and finds the same.
    catalog->releaseIdleMemory();
    std::optional<std::vector<CatalogItem>> again;
    catalog->search({"preventivo"}, {}, {folder}, 60,
                    [&](std::vector<CatalogItem> items) { again = std::move(items); });
    ASSERT_TRUE(spinUntil([&] { return again.has_value(); }));
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0].path, (*found)[0].path);
}

// A missing file and an empty one both give no value, so a caller that gets a text has something
// to read.
TEST_F(ProductionServicesTest, QuickTextReadsTextFilesOnly) {
    writeFile(inHome("nota.md"), "# Appunti\nbolletta della luce");
    auto text = quickText(inHome("nota.md"));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("bolletta"), std::string::npos);
    EXPECT_FALSE(quickText(inHome("manca.md")));
    writeFile(inHome("vuoto.txt"), "");
    EXPECT_FALSE(quickText(inHome("vuoto.txt")));
}

}  // namespace
