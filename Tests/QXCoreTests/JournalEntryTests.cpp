/*
 * Sends a journal entry through JSON and back, and saves entries in the in-memory store to read
 * them by id, status and batch. The tests start from sampleEntry, which draws fresh random ids, so
 * a save replaces an older entry here just when a test saves the same entry again.
 */
#include "QXCore/JournalEntry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace qx;

namespace {
JournalEntry sampleEntry(Instant date = Instant(std::chrono::seconds(1700000000))) {
    JournalEntry e;
    e.id = Uuid::random();
    e.batchID = Uuid::random();
    e.date = date;
    e.fromPath = "/a/b.pdf";
    e.toPath = "/a/c/b.pdf";
    e.reason = "Proposta accettata";
    return e;
}

TEST(JournalEntry, UndoRecordIsExactReason) {
    JournalEntry e = sampleEntry();
    e.reason = "Annullamento";
    EXPECT_TRUE(e.isUndoRecord());
    e.reason = "annullamento";
    EXPECT_FALSE(e.isUndoRecord());
    e.reason = "Annullamento ";
    EXPECT_FALSE(e.isUndoRecord());
}

TEST(JournalEntry, CodingLeavesOutEmptyOptionals) {
    JournalEntry e = sampleEntry();
    auto json = nlohmann::json(e);
    // The optionals of the sample are empty, so eight keys remain; a new field written even when
    // empty raises this count.
    EXPECT_EQ(json.size(), 8u);
    auto back = json.get<JournalEntry>();
    EXPECT_EQ(back, e);
    // An unknown status name must throw instead of turning into some default status.
    json["status"] = "pending";
    EXPECT_THROW(json.get<JournalEntry>(), nlohmann::json::exception);
    JournalEntry later = e;
    later.date += std::chrono::seconds(1);
    EXPECT_NE(e, later);
}

TEST(MemoryJournal, SaveReplacesAndListsOldestFirst) {
    MemoryJournal journal;
    EXPECT_TRUE(journal.entriesWithStatus(JournalEntry::Status::planned)->empty());
    JournalEntry e = sampleEntry();
    ASSERT_TRUE(journal.save(e).ok());
    e.status = JournalEntry::Status::done;
    ASSERT_TRUE(journal.save(e).ok());
    EXPECT_EQ(journal.all().size(), 1u);
    EXPECT_EQ((*journal.entry(e.id))->status, JournalEntry::Status::done);

    const Uuid batch = Uuid::random();
    const Instant base = Instant(std::chrono::seconds(1700000000));
    // Saved out of order, so a store that returned insertion order would fail below.
    for (int offset : {30, 10, 20}) {
        JournalEntry x = sampleEntry(base + std::chrono::seconds(offset));
        x.batchID = batch;
        ASSERT_TRUE(journal.save(x).ok());
    }
    auto batchEntries = *journal.entriesOfBatch(batch);
    ASSERT_EQ(batchEntries.size(), 3u);
    EXPECT_LT(batchEntries[0].date, batchEntries[1].date);
    EXPECT_LT(batchEntries[1].date, batchEntries[2].date);
    // The star opens the Result; an unknown id is a successful lookup holding an empty optional.
    EXPECT_FALSE(*journal.entry(Uuid::random()));
}

}  // namespace
