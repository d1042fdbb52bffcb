#include "QXIndex/KeywordRanking.h"
#include "QXIndex/Library.h"

#include "SampleRecords.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace qx;
using qxtest::sampleFile;
using qxtest::TempFolder;

namespace {

constexpr const char* weights = "2.0, 1.0, 3.0, 4.0, 2.0, 3.0, 1.0";

// Each match's id with SQLite's own bm25 and with the library's rank, in SQLite's bm25 order.
struct Ranked {
    std::vector<int64_t> ids;
    std::vector<double> bm25;
    std::vector<double> rank;
};

Ranked ranked(sql::Database& db, const std::string& match) {
    {
        Ranked out;
        auto statement =
            db.prepare(std::string("SELECT rowid, bm25(file_fts, ") + weights + "), qx_rank(file_fts, ?1, " + weights +
                       ") FROM file_fts WHERE file_fts MATCH ?1 ORDER BY bm25(file_fts, " + weights + "), rowid");
        EXPECT_TRUE(statement.ok()) << statement.error().message;
        if (!statement) return out;
        statement->bind(1, match);
        while (true) {
            auto row = statement->step();
            EXPECT_TRUE(row.ok()) << row.error().message;
            if (!row || !*row) break;
            out.ids.push_back(statement->int64(0));
            out.bm25.push_back(statement->real(1));
            out.rank.push_back(statement->real(2));
        }
        return out;
    }
}

Ranked ranked(Library& library, const std::string& match) {
    return library.read([&](sql::Database& db) { return ranked(db, match); });
}

// Files of varied lengths over a small vocabulary, so that words recur in many files and the
// row lengths and counts matter to the order.
std::vector<FileRecord> files(size_t count, uint32_t seed) {
    const char* words[] = {"fattura", "enel",  "importo",  "città", "perché", "scadenza", "contratto", "rata",
                           "Siena",   "caffè", "bolletta", "luce",  "gas",    "mare",     "famiglia",  "conto"};
    std::mt19937 random(seed);
    auto sentence = [&](size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) out += std::string(i ? " " : "") + words[random() % std::size(words)];
        return out;
    };
    std::vector<FileRecord> out;
    for (size_t i = 0; i < count; ++i) {
        FileRecord r = sampleFile("/home/u/Documenti/" + sentence(1) + "-" + std::to_string(i) + ".pdf");
        r.details = sentence(1 + random() % 6);
        r.summary = sentence(3 + random() % 12);
        if (random() % 2) r.source = sentence(1);
        if (random() % 3 == 0) r.place = "Siena";
        r.text = sentence(random() % 120);
        // Words in few files, whose weight depends on how many: the common ones weigh the same
        // whatever their count.
        if (random() % 10 == 0) r.text += " zanzariera";
        if (random() % 7 == 0) r.summary += " garanzia";
        out.push_back(std::move(r));
    }
    return out;
}

const std::vector<std::string> matches{"\"fattura\"*",
                                       "\"fattura\"",
                                       "\"imp\"*",
                                       "\"citta\"*",
                                       "\"enel\"* OR \"luce\"*",
                                       "\"mare\" OR \"famiglia\"* OR \"siena\"*",
                                       "\"zanzariera\"*",
                                       "\"garanzia\" OR \"zanzariera\"*",
                                       "\"fattura\"* OR \"garanzia\""};

void expectSameAsBm25(Library& library, const std::string& when) {
    for (const std::string& match : matches) {
        // Twice: the second reads what the first remembered.
        for (int round = 0; round < 2; ++round) {
            const Ranked r = ranked(library, match);
            ASSERT_EQ(r.bm25.size(), r.rank.size());
            for (size_t i = 0; i < r.ids.size(); ++i)
                ASSERT_EQ(r.rank[i], r.bm25[i]) << when << ": " << match << " round " << round << " id " << r.ids[i];
        }
    }
}

TEST(KeywordRanking, EqualsBm25BeforeAndAfterEveryKindOfWrite) {
    auto library = *Library::inMemory();
    ASSERT_TRUE(library->upsertAll(files(300, 1)).ok());
    expectSameAsBm25(*library, "stored");

    // Longer and shorter texts for some rows, rows gone, rows added, a row moved: each changes
    // row lengths or the number of rows a phrase matches, which must not be remembered stale.
    auto more = files(40, 2);
    for (size_t i = 0; i < more.size(); ++i) {
        auto stored = library->fileWithID(static_cast<int64_t>(i * 7 + 1));
        ASSERT_TRUE(stored.ok() && stored->has_value());
        FileRecord changed = **stored;
        changed.text = more[i].text + " " + more[i].summary + " fattura fattura";
        ASSERT_TRUE(library->upsert(changed).ok());
    }
    expectSameAsBm25(*library, "texts changed");
    for (int64_t id = 2; id < 300; id += 11) {
        auto stored = library->fileWithID(id);
        ASSERT_TRUE(stored.ok());
        if (*stored) {
            ASSERT_TRUE(library->removeFile((*stored)->path).ok());
        }
    }
    expectSameAsBm25(*library, "rows removed");
    ASSERT_TRUE(library->upsertAll(files(50, 3)).ok());
    auto moved = library->fileWithID(5);
    ASSERT_TRUE(moved.ok() && moved->has_value());
    ASSERT_TRUE(library->updatePath((*moved)->path, "/home/u/Documenti/fattura enel luce mare/nuovo.pdf").ok());
    expectSameAsBm25(*library, "rows added and moved");
}

TEST(KeywordRanking, ForgetsWhatAnotherConnectionChanged) {
    TempFolder folder;
    const std::string path = (folder.path() / "library.sqlite").string();
    auto reader = *Library::open(path);
    auto writer = *Library::open(path);
    ASSERT_TRUE(writer->upsertAll(files(120, 4)).ok());
    // The reader ranks (and remembers), then the other connection rewrites texts under it.
    ASSERT_TRUE(reader->keywordSearch({"fattura"}, 50).ok());
    expectSameAsBm25(*reader, "first read");
    for (int64_t id = 1; id <= 120; id += 3) {
        auto stored = writer->fileWithID(id);
        ASSERT_TRUE(stored.ok() && stored->has_value());
        FileRecord changed = **stored;
        changed.text += " fattura enel luce mare famiglia siena perché città importo";
        ASSERT_TRUE(writer->upsert(changed).ok());
    }
    expectSameAsBm25(*reader, "after the other connection's writes");
}

TEST(KeywordRanking, CountsCommonPhrasesOnSeveralConnectionsAsTheRankWould) {
    TempFolder folder;
    const std::string path = (folder.path() / "library.sqlite").string();
    auto library = *Library::open(path);
    ASSERT_TRUE(library->upsertAll(files(400, 5)).ok());
    // Ids with holes, so the stretches the ids are split into hold different numbers of rows.
    for (int64_t id = 3; id < 400; id += 5) {
        auto stored = library->fileWithID(id);
        ASSERT_TRUE(stored.ok() && stored->has_value());
        ASSERT_TRUE(library->removeFile((*stored)->path).ok());
    }
    auto db = sql::Database::open(path);
    ASSERT_TRUE(db.ok());
    auto ranking = KeywordRanking::install(*db);
    ASSERT_TRUE(ranking.ok()) << ranking.error().message;
    for (const std::string& match : matches) {
        (*ranking)->countInParallel(match);
        const Ranked r = ranked(*db, match);
        for (size_t i = 0; i < r.ids.size(); ++i) ASSERT_EQ(r.rank[i], r.bm25[i]) << match << " id " << r.ids[i];
    }
    ranking->reset();  // before the connection closes
}

}  // namespace
