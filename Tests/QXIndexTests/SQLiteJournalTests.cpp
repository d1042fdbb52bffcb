/*
 * Checks the SQLite journal of file moves: saving, looking up by id, status, batch and day, and
 * listing recent entries. Most tests work on an in-memory library; the last one uses a database
 * file so that it can close and reopen it. Queries return results that may hold an error, so
 * several tests assert success or size before reading rows.
 */
#include "QXIndex/SQLiteJournal.h"

#include "SampleRecords.h"
#include "Support/TempFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace qx;
using qxtest::instant;
using qxtest::TempFolder;

namespace {

// Each entry gets its own id and batch, so entries belong together only when a test sets the same
// batch. Status, action, file number and undo link keep their defaults.
JournalEntry entryAt(Instant date, std::string reason = "Proposta accettata") {
    JournalEntry e;
    e.id = Uuid::random();
    e.batchID = Uuid::random();
    e.date = date;
    e.fromPath = "/a/x.pdf";
    e.toPath = "/a/Documenti/x.pdf";
    e.reason = std::move(reason);
    return e;
}

SQLiteJournal memoryJournal() {
    return SQLiteJournal(*Library::inMemory());
}

TEST(SQLiteJournal, SaveReplacesAndRoundTripsEveryField) {
    SQLiteJournal journal = memoryJournal();
    // The extra 250 milliseconds show that the stored date keeps fractions of a second.
    JournalEntry e = entryAt(instant(1700000000) + std::chrono::milliseconds(250));
    ASSERT_TRUE(journal.save(e).ok());
    auto back = journal.entry(e.id);
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ(**back, e);
    EXPECT_FALSE((*back)->fileNumber);
    EXPECT_FALSE((*back)->undoOf);

    e.status = JournalEntry::Status::done;
    e.action = JournalEntry::Action::trash;
    e.fileNumber = 1234567;
    e.undoOf = Uuid::random();
    ASSERT_TRUE(journal.save(e).ok());
    EXPECT_EQ(**journal.entry(e.id), e);
    // One row after two saves under the same id: the second save replaced the first.
    EXPECT_EQ(journal.entriesWithStatus(JournalEntry::Status::done)->size(), 1u);
    EXPECT_TRUE(journal.entriesWithStatus(JournalEntry::Status::planned)->empty());
    EXPECT_FALSE(journal.entry(Uuid::random())->has_value());

    // Ids are stored in upper case, as the table's other readers expect.
    auto stored = journal.library()->read([](sql::Database& db) -> Result<std::string> {
        auto s = db.prepare("SELECT id FROM journal");
        if (!s) return s.error();
        (void)s->step();
        return s->text(0);
    });
    EXPECT_EQ(*stored, e.id.text());
}

TEST(SQLiteJournal, OrdersAndFilters) {
    SQLiteJournal journal = memoryJournal();
    const Uuid batch = Uuid::random();
    // Saved out of order, so the sorted results below must come from the query and not from
    // insertion.
    for (int offset : {30, 10, 20}) {
        JournalEntry e = entryAt(instant(1700000000 + offset));
        e.batchID = batch;
        ASSERT_TRUE(journal.save(e).ok());
    }
    // Entries with exactly this reason are left out of the recent list. The match is case
    // sensitive, so the lower-case one saved next remains.
    ASSERT_TRUE(journal.save(entryAt(instant(1700000015), "Annullamento")).ok());
    ASSERT_TRUE(journal.save(entryAt(instant(1700000016), "annullamento")).ok());

    auto ofBatch = journal.entriesOfBatch(batch);
    ASSERT_EQ(ofBatch->size(), 3u);
    EXPECT_LT((*ofBatch)[0].date, (*ofBatch)[1].date);
    EXPECT_LT((*ofBatch)[1].date, (*ofBatch)[2].date);

    auto recent = journal.recent(10);
    // Four of the five entries remain, newest first, at offsets 30, 20, 16 and 10; index 2 is
    // therefore the lower-case one.
    ASSERT_EQ(recent->size(), 4u);
    EXPECT_EQ((*recent)[0].date, instant(1700000030));
    EXPECT_EQ((*recent)[2].reason, "annullamento");
    for (const auto& e : *recent) EXPECT_NE(e.reason, "Annullamento");
    EXPECT_EQ(journal.recent(2)->size(), 2u);
    EXPECT_TRUE(journal.recent(0)->empty());
}

TEST(SQLiteJournal, DayFollowsTheCalendarNotUtc) {
    SQLiteJournal journal = memoryJournal();
    const Calendar athens = Calendar::withTimeZone("Europe/Athens");  // UTC+2 in winter
    // 2024-01-15 00:00 in Athens is 2024-01-14 22:00 UTC.
    const Instant start = athens.startOfDay(2024, 1, 15);
    ASSERT_EQ(text::formatInstant(start), "2024-01-14 22:00:00.000");
    const Instant lateUtc = instant(1705275000);  // 2024-01-14 23:30 UTC, 01:30 local on the 15th
    ASSERT_TRUE(journal.save(entryAt(start)).ok());
    ASSERT_TRUE(journal.save(entryAt(lateUtc)).ok());
    // The next local midnight and the millisecond before the first are both left out: a day
    // includes its start and excludes its end.
    ASSERT_TRUE(journal.save(entryAt(athens.startOfDay(2024, 1, 16))).ok());
    ASSERT_TRUE(journal.save(entryAt(start - std::chrono::milliseconds(1))).ok());
    auto day = journal.entriesOnDay(lateUtc, athens);
    ASSERT_TRUE(day.ok());
    ASSERT_EQ(day->size(), 2u);
    // Entries of a day come newest first, unlike those of a batch.
    EXPECT_EQ((*day)[0].date, lateUtc);
    EXPECT_EQ((*day)[1].date, start);

    // The day the clocks go forward is 23 hours long.
    const Calendar rome = Calendar::withTimeZone("Europe/Rome");
    const Instant springDay = rome.startOfDay(2024, 3, 31);
    EXPECT_EQ(rome.startOfNextDay(springDay + std::chrono::hours(12)) - springDay, std::chrono::hours(23));
    // 22 and a half elapsed hours after midnight is 23:30 local time, as one hour was skipped, and
    // still the same day.
    ASSERT_TRUE(journal.save(entryAt(springDay + std::chrono::hours(22) + std::chrono::minutes(30))).ok());
    EXPECT_EQ(journal.entriesOnDay(springDay, rome)->size(), 1u);
}

TEST(SQLiteJournal, SurvivesReopenAndRejectsDamagedRows) {
    // Declared before the journal, so the folder is destroyed after the journal that uses its
    // file.
    TempFolder home(TempFolder::Environment::standIn);
    const std::string path = (home.path() / "lib.sqlite").string();
    JournalEntry e = entryAt(instant(1700000000));
    {
        // The inner scope destroys the first journal before the file is opened again, so the entry
        // must be read from disk.
        SQLiteJournal journal(*Library::open(path));
        ASSERT_TRUE(journal.save(e).ok());
    }
    SQLiteJournal journal(*Library::open(path));
    EXPECT_EQ(**journal.entry(e.id), e);
    // Writes past the journal to store a status that it cannot decode.
    ASSERT_TRUE(journal.library()
                    ->write([](sql::Database& db) { return db.execute("UPDATE journal SET status = 'lost'"); })
                    .ok());
    auto all = journal.recent(10);
    // One undecodable row fails the whole query instead of being skipped silently.
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().code, sql::undecodableRow);
}

}  // namespace
