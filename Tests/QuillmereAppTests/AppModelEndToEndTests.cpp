// The whole road with the real services and tiny models on disk: a file dropped into a watched
// folder of the practice folder becomes a proposal, is accepted and moved, is found by a
// search, and its move is undone; the search folders are read for search alone.
#include "Support/AppModelTestSupport.h"

#include "QXAITests/TinyModels.h"

#include "QuillmereApp/Model/ProductionServices.h"

using namespace qxapp;
using namespace qxtest;

namespace {

class EndToEndTest : public ModelTest {};

TEST_F(EndToEndTest, DroppedFileIsProposedAcceptedFoundAndUndone) {
    qxtest::TinyDecoder decoder;
    decoder.quantizedBits = 4;
    qxtest::writeTinyDecoder(qx::ModelCatalog::describer.directory(), decoder);
    qxtest::markInstalled(qx::ModelCatalog::describer.directory());
    qxtest::TinyEncoder encoder;
    encoder.quantizedBits = 4;
    qxtest::writeTinyEncoder(qx::ModelCatalog::embedder.directory(), encoder);
    qxtest::markInstalled(qx::ModelCatalog::embedder.directory());

    set("onboardingDone", true);
    set("organizeEnabled", true);
    set("watchedFolders", QStringList{QString::fromStdString(inbox)});
    const std::string documents = inHome("Documenti");
    writeOldFile(documents + "/ricevuta-dentista.txt", "Ricevuta del dentista per la pulizia dei denti, 80 euro.");
    set("searchFolders", QStringList{QString::fromStdString(documents)});

    model = std::make_unique<AppModel>(standardServices());
    AppModel& m = *model;
    ASSERT_TRUE(m.modelState().isReady());
    m.start();

    // Downloads land by a rename, with the date they were written.
    const std::string staged = inHome("staging/preventivo.txt");
    writeOldFile(staged, "Preventivo per la riparazione del lavandino. Idraulico Rossi, totale 240 euro.");
    fs::rename(staged, inbox + "/preventivo.txt");

    ASSERT_TRUE(spinUntil([&] { return !m.arrivals().empty(); }, std::chrono::seconds(60)));
    const qx::FileRecord proposal = m.arrivals()[0];
    EXPECT_EQ(proposal.status, qx::FileRecord::Status::proposed);
    ASSERT_TRUE(proposal.proposedFolder && proposal.proposedName);
    EXPECT_TRUE(actions::isInside(*proposal.proposedFolder, practice));

    const qx::Uuid batch = qx::Uuid::random();
    ASSERT_EQ(m.accept(proposal, std::nullopt, batch, true), std::nullopt);
    ASSERT_EQ(m.history().size(), 1u);
    const std::string moved = m.history()[0].toPath;
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(inbox + "/preventivo.txt"));
    EXPECT_EQ(m.toast()->batch, batch);

    std::optional<AppModel::LocalResult> found;
    m.searchLocal("preventivo idraulico", {}, [&](AppModel::LocalResult r) { found = std::move(r); });
    ASSERT_TRUE(spinUntil([&] { return found.has_value(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(found->hits.empty());
    EXPECT_EQ(found->hits[0].file.path, moved);
    EXPECT_EQ(found->hits[0].file.status, qx::FileRecord::Status::accepted);

    // The search folders were read for search alone.
    ASSERT_TRUE(spinUntil([&] { return bool(row(documents + "/ricevuta-dentista.txt")); }, std::chrono::seconds(60)));
    EXPECT_EQ(row(documents + "/ricevuta-dentista.txt")->status, qx::FileRecord::Status::indexed);
    found.reset();
    m.searchLocal("ricevuta dentista", {}, [&](AppModel::LocalResult r) { found = std::move(r); });
    ASSERT_TRUE(spinUntil([&] { return found.has_value(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(found->hits.empty());
    EXPECT_EQ(found->hits[0].file.path, documents + "/ricevuta-dentista.txt");

    m.undoBatch(batch);
    EXPECT_TRUE(fs::exists(inbox + "/preventivo.txt"));
    EXPECT_FALSE(fs::exists(moved));
    ASSERT_EQ(m.arrivals().size(), 1u);
    EXPECT_EQ(m.arrivals()[0].path, inbox + "/preventivo.txt");
    EXPECT_FALSE(m.toast());
}

}  // namespace
