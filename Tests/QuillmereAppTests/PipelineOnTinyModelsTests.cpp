// The whole road once with the real reader, describer and embedder over tiny random models:
// a text file in a watched folder becomes a stored proposal with a 256-float vector.
#include "QuillmereApp/Model/OnDeviceAdapters.h"
#include "QuillmereApp/Model/Pipeline.h"
#include "Support/AppTestEnvironment.h"
#include "Support/ManualClock.h"

#include "QXAI/Embedder.h"
#include "QXAI/ModelCatalog.h"
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXAITests/TinyModels.h"
#include "QXIndex/Library.h"

#include <filesystem>

using qx::FileRecord;
namespace fs = std::filesystem;

namespace {
class PipelineOnTinyModels : public qxtest::AppTest {};

TEST_F(PipelineOnTinyModels, ATextFileBecomesAStoredProposalWithAVector) {
    // Both adapters take their models from the catalogue's own directories, so the tiny weights
    // are written there and then marked as installed before any adapter is made.
    qxtest::writeTinyDecoder(qx::ModelCatalog::describer.directory(), qxtest::TinyDecoder{});
    qxtest::markInstalled(qx::ModelCatalog::describer.directory());
    qxtest::writeTinyEncoder(qx::ModelCatalog::embedder.directory(), qxtest::TinyEncoder{});
    qxtest::markInstalled(qx::ModelCatalog::embedder.directory());
    // This load tells whether the tokenizer exists at all. Just that one message skips the test;
    // after any other error the test goes on to its assertions.
    auto tokenizer = qx::Tokenizer::load(qx::ModelCatalog::describer.directory());
    if (!tokenizer && tokenizer.error().message == "Tokenizer not available yet")
        GTEST_SKIP() << "the tokenizer is not built yet";

    const std::string watched = inHome("Scaricati");
    const std::string path = watched + "/scan0001.txt";
    qxtest::writeFile(path, "Fattura n. 12 del 15/03/2024 di Enel Energia, totale 120 euro");
    // The date lies far in the past, so the pipeline's three-second wait for freshly written files
    // does not apply. Nobody advances the manual clock here, so such a wait would have nothing to
    // end it.
    qxtest::setModified(path, 1'700'000'000);

    auto library = *qx::Library::inMemory();
    qxtest::ManualClock clock;
    qxapp::Pipeline pipeline({library,
                              qxapp::makeFileReader(4000, 768, true),
                              qxapp::makeFileDescriber(),
                              qxapp::makeFileEmbedder(std::make_shared<qx::Embedder>(qx::ModelCatalog::embedder)),
                              &clock,
                              {}});
    std::vector<FileRecord> updates;
    std::mutex lock;
    pipeline.configure(qx::NamingLanguage::italian, {}, inHome("Archivio"), {watched}, false, [&](const FileRecord& r) {
        std::lock_guard guard(lock);
        updates.push_back(r);
    });
    pipeline.enqueue({path}, true);
    // The limit is wide because real models run here, tiny as they are.
    ASSERT_TRUE(qxtest::spinUntil([&] { return pipeline.isIdle(); }, std::chrono::seconds(120)));

    auto stored = library->fileAtPath(path);
    // The lookup has two layers: the outer one says whether the query worked, the inner one
    // whether the path has a row.
    ASSERT_TRUE(stored && *stored);
    const FileRecord& record = **stored;
    ASSERT_EQ(record.status, FileRecord::Status::proposed) << record.summary;
    ASSERT_TRUE(record.proposedName && record.proposedFolder);
    // The weights are random, so no exact name or folder can be expected. What must hold is that
    // the extension survives and the folder lies under the archive root.
    EXPECT_TRUE(record.proposedName->ends_with(".txt"));
    EXPECT_TRUE(record.proposedFolder->starts_with(inHome("Archivio")));
    ASSERT_TRUE(record.embedding.has_value());
    // The vector is stored as bytes: 256 floats of 4 bytes make 1024.
    EXPECT_EQ(record.embedding->size(), 256u * 4u);
    EXPECT_NE(record.text.find("Enel"), std::string::npos);
    std::lock_guard guard(lock);
    EXPECT_EQ(updates.size(), 1u);
}

}  // namespace
