// Reading in helper processes: the same answers as reading in-process, and a hostile file
// costs at most the helper's limits, after which the next file is read as usual.
#include "QXReader/ReaderPool.h"

#include "Fixtures.h"
#include "Support/HandWrittenPdf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using qx::FileInspector;
using qx::ReaderPool;

struct Pool {
    ReaderPool pool;
    explicit Pool(FileInspector reader, ReaderPool::Limits limits = {}, int helpers = 2)
        : pool(reader, helpers, QX_READER_HELPER, limits) {}
};

TEST(ReaderPool, GivesTheSameAnswersAsReadingInProcess) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "bolletta.pdf",
                      qxtest::pdfWithPages({"Bolletta luce e gas marzo 2024, totale 84,20 euro"}));
    qxtest::writeFile(temp / "breve.pdf", qxtest::pdfWithPages({"Ricevuta"}));
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(300, 200), temp / "foto.jpg"));
    qxtest::writeFile(temp / "note.txt", "appunti della riunione");
    const FileInspector reader(4000, 128, false);
    Pool helpers(reader);
    for (const char* name : {"bolletta.pdf", "breve.pdf", "foto.jpg", "note.txt"}) {
        auto here = reader.inspect(temp / name);
        auto there = helpers.pool.inspect(temp / name);
        ASSERT_TRUE(here && there) << name;
        EXPECT_EQ(there->url, temp / name);
        EXPECT_EQ(there->text, here->text) << name;
        EXPECT_EQ(there->guessedKind, here->guessedKind) << name;
        EXPECT_EQ(there->facts, here->facts) << name;
        EXPECT_EQ(there->image, here->image) << name;
        EXPECT_EQ(there->pixelSize, here->pixelSize) << name;
    }
    auto missing = helpers.pool.inspect(temp / "sparito.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(helpers.pool.replacements(), 0);
}

TEST(ReaderPool, AHostileFileCostsAtMostTheLimitsAndIsReadAsUnreadable) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    // Graphics states saved without end: memory grows with every "q".
    std::string nested;
    for (int i = 0; i < 2'000'000; ++i) nested += "q\n";
    qxtest::writeFile(temp / "annidato.pdf", qxtest::onePagePdf(nested + "BT /F1 12 Tf 72 720 Td (x) Tj ET"));
    qxtest::writeFile(temp / "dopo.pdf", qxtest::pdfWithPages({"Documento normale letto dopo quello ostile"}));
    ReaderPool::Limits limits;
    limits.addressSpaceBytes = 512ull << 20;
    limits.cpuPerFile = std::chrono::seconds(3);
    limits.wallPerFile = std::chrono::milliseconds(6000);
    Pool helpers(FileInspector(4000, 128, false), limits, 1);

    const auto started = std::chrono::steady_clock::now();
    auto hostile = helpers.pool.inspect(temp / "annidato.pdf");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(hostile);
    EXPECT_TRUE(hostile->text.empty());
    EXPECT_FALSE(hostile->image);
    EXPECT_EQ(hostile->guessedKind, qx::FileKind::document);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(helpers.pool.replacements(), 1);

    auto after = helpers.pool.inspect(temp / "dopo.pdf");
    ASSERT_TRUE(after);
    EXPECT_NE(after->text.find("Documento normale"), std::string::npos);
}

TEST(ReaderPool, ReadsSeveralFilesAtOnce) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(temp / ("documento-" + std::to_string(i) + ".pdf"));
        qxtest::writeFile(files.back(),
                          qxtest::pdfWithPages({"Documento numero " + std::to_string(i) + " della prova"}));
    }
    Pool helpers(FileInspector(4000, 64, false), {}, 3);
    std::vector<std::future<std::string>> runs;
    for (const auto& file : files)
        runs.push_back(std::async(std::launch::async, [&, file] {
            auto r = helpers.pool.inspect(file);
            return r ? r->text : std::string("ERRORE");
        }));
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string text = runs[i].get();
        EXPECT_NE(text.find("Documento numero " + std::to_string(i)), std::string::npos) << text;
    }
}

}  // namespace
