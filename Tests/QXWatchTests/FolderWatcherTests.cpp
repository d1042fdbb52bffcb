/*
 * Runs a real watcher on temporary folders and compares what it delivers with what was written,
 * renamed or removed there. Events arrive some time after the disk changes, so a test starts the
 * watcher, touches files, polls with collect until its condition or the deadline, and often calls
 * drainQuietly to catch events that should not have come. The static existingFiles listing is
 * checked against the same kind of folders.
 */
#include "QXWatch/FolderWatcher.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace std::chrono_literals;
using qx::FolderWatcher;
using Event = FolderWatcher::Event;
namespace fs = std::filesystem;

namespace {

FolderWatcher::Options quick() {
    FolderWatcher::Options options;
    // Short, to keep the tests fast; the 300 ms default of drainQuietly is ten times this, so a
    // late batch still falls inside the quiet period.
    options.latency = 30ms;
    return options;
}

// Events until `done` holds for what was collected, or until the deadline.
template <typename Done>
std::vector<Event> collect(FolderWatcher& watcher, Done done, std::chrono::milliseconds deadline = 5s) {
    std::vector<Event> events;
    auto end = std::chrono::steady_clock::now() + deadline;
    // Waiting in steps of 20 ms lets the condition and the deadline be looked at again often. On a
    // timeout the events gathered so far are returned, so the caller has to check for the one it
    // wanted.
    while (!done(events) && std::chrono::steady_clock::now() < end)
        if (auto event = watcher.next(20ms)) events.push_back(*event);
    return events;
}

// Everything that arrives within a short quiet period.
std::vector<Event> drainQuietly(FolderWatcher& watcher, std::chrono::milliseconds quiet = 300ms) {
    // The quiet period starts again after each event, so the total time has no fixed bound; it
    // ends at the first wait that brings nothing.
    std::vector<Event> events;
    while (auto event = watcher.next(quiet)) events.push_back(*event);
    return events;
}

// A file written in two steps may be reported twice (created, then closed); count each once.
std::vector<Event> distinct(const std::vector<Event>& events) {
    std::vector<Event> out;
    // Keeps the first of equal events and their order, so the result can be compared with an exact
    // list.
    for (const Event& e : events)
        if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    return out;
}

bool holds(const std::vector<Event>& events, const Event& wanted) {
    return std::find(events.begin(), events.end(), wanted) != events.end();
}

TEST(FolderWatcher, ReportsFilesDirectlyInsideAWatchedFolderOnly) {
    qxtest::TempFolder tmp;
    std::string watched = tmp.mkdir("in");
    tmp.mkdir("in/sub");
    FolderWatcher watcher(quick());
    watcher.start({watched});

    std::string file = tmp.write("in/fattura.pdf", "pdf");
    // None of the entries from here to the link may be reported: a file one level down, a new
    // folder, an unfinished download, a hidden file, a lock file and a symbolic link.
    tmp.write("in/sub/nested.pdf");
    tmp.mkdir("in/newfolder");
    tmp.write("in/report.pdf.crdownload");
    tmp.write("in/.hidden.txt");
    tmp.write("in/~$lock.docx");
    fs::create_symlink(file, watched + "/link.pdf");

    // Waits for the wanted event (a loaded machine may be slow), then for anything extra.
    auto events = collect(watcher, [&](auto& e) { return holds(e, Event::changed(file)); });
    for (const Event& extra : drainQuietly(watcher)) events.push_back(extra);
    EXPECT_EQ(distinct(events), std::vector<Event>{Event::changed(file)});
}

TEST(FolderWatcher, RenamesAndRemovalsAreReportedByWhatExistsAfterwards) {
    qxtest::TempFolder tmp;
    std::string watched = tmp.mkdir("in");
    tmp.mkdir("out");
    std::string a = tmp.write("in/a.txt");
    std::string gone = tmp.write("in/gone.txt");
    FolderWatcher watcher(quick());
    watcher.start({watched});

    fs::rename(a, watched + "/b.txt");
    // The target folder is not watched, so this move must look like a plain removal, with no event
    // for the new path.
    fs::rename(gone, tmp / "out/gone.txt");
    auto events = collect(watcher, [&](auto& e) {
        return holds(e, Event::removed(a)) && holds(e, Event::changed(watched + "/b.txt")) &&
               holds(e, Event::removed(gone));
    });
    for (const Event& extra : drainQuietly(watcher)) events.push_back(extra);
    EXPECT_TRUE(holds(events, Event::removed(a)));
    EXPECT_TRUE(holds(events, Event::changed(watched + "/b.txt")));
    EXPECT_TRUE(holds(events, Event::removed(gone)));
    EXPECT_FALSE(holds(events, Event::changed(tmp / "out/gone.txt")));
}

TEST(FolderWatcher, FolderGivenThroughASymbolicLinkIsWatchedByItsResolvedPath) {
    qxtest::TempFolder tmp;
    std::string real = tmp.mkdir("real");
    fs::create_symlink(real, tmp / "alias");
    FolderWatcher watcher(quick());
    watcher.start({tmp / "alias"});
    // The expected path is made canonical too, because the system temporary folder may itself lie
    // behind a link.
    EXPECT_EQ(watcher.folders(), std::vector<std::string>{fs::canonical(real).string()});

    tmp.write("real/x.txt");
    const Event x = Event::changed(fs::canonical(real).string() + "/x.txt");
    // Each pass of collect adds at most one event and this condition stops at the first, so a size
    // other than one means the deadline passed.
    auto events = collect(watcher, [](auto& e) { return !e.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], x);

    // An empty list replaces the earlier folders, which ends the watching.
    watcher.start({});
    EXPECT_TRUE(watcher.folders().empty());
    tmp.write("real/y.txt");
    // Stopping keeps what was already buffered: the close of x.txt may have been delivered in
    // the window after its creation. Nothing about y.txt may follow.
    for (const Event& late : drainQuietly(watcher, 150ms)) EXPECT_EQ(late, x);
}

TEST(FolderWatcher, NameThatIsNotUtf8IsPassedOver) {
    qxtest::TempFolder tmp;
    std::string watched = tmp.mkdir("in");
    FolderWatcher watcher(quick());
    watcher.start({watched});
    // The bytes FF and FE never occur in valid UTF-8. The good file is written afterwards, so its
    // event shows the watcher carried on past the bad name.
    tmp.write("in/\xff\xfe.txt");
    std::string good = tmp.write("in/ok.txt");
    auto events = collect(watcher, [&](auto& e) { return holds(e, Event::changed(good)); });
    for (const Event& extra : drainQuietly(watcher)) events.push_back(extra);
    EXPECT_EQ(distinct(events), std::vector<Event>{Event::changed(good)});
    EXPECT_TRUE(FolderWatcher::existingFiles({watched}, 10) == std::vector<std::string>{good});
}

TEST(FolderWatcher, BurstBeyondTheBufferLosesNoFileThatStillExists) {
    qxtest::TempFolder tmp;
    std::string watched = tmp.mkdir("in");
    FolderWatcher::Options options = quick();
    // The 400 files below are eight times this limit, so the buffer cannot hold one event for
    // each; the reader must still learn of every path.
    options.bufferLimit = 50;
    FolderWatcher watcher(options);
    watcher.start({watched});

    std::set<std::string> written;
    for (int i = 0; i < 400; ++i) written.insert(tmp.write("in/f" + std::to_string(i) + ".txt"));
    std::this_thread::sleep_for(300ms);  // let the buffer overflow before anyone reads

    // A set, since the same file may be reported more than once.
    std::set<std::string> seen;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (seen.size() < written.size() && std::chrono::steady_clock::now() < end)
        if (auto event = watcher.next(50ms))
            if (event->type == Event::Type::changed) seen.insert(event->path);
    EXPECT_EQ(seen, written);
}

TEST(FolderWatcher, ReadyHandlerFiresWhenEventsArriveInAnEmptyBuffer) {
    qxtest::TempFolder tmp;
    std::string watched = tmp.mkdir("in");
    FolderWatcher watcher(quick());
    // Atomic because the handler counts on the watcher thread while the test reads here. It is
    // installed before start, so the first event cannot slip by without it.
    std::atomic<int> calls{0};
    watcher.setReadyHandler([&] { ++calls; });
    watcher.start({watched});
    tmp.write("in/a.txt");
    auto events = collect(watcher, [](auto& e) { return !e.empty(); });
    EXPECT_EQ(events.size(), 1u);
    // The handler runs on the watcher thread, possibly just after the event was taken.
    for (int i = 0; i < 100 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(calls.load(), 1);
}

TEST(FolderWatcher, ExistingFilesMergesFoldersNewestFirstWithinTheLimit) {
    qxtest::TempFolder tmp;
    std::string one = tmp.mkdir("one");
    std::string two = tmp.mkdir("two");
    std::string a = tmp.write("one/a.txt");
    std::string b = tmp.write("one/b.txt");
    std::string c = tmp.write("two/c.txt");
    std::string d = tmp.write("two/d.txt");
    qxtest::setModified(a, 1000);
    qxtest::setModified(b, 4000);
    qxtest::setModified(c, 3000);
    qxtest::setModified(d, 2000);
    // The hidden file and the .part file are dated now, so either would head the list if it were
    // counted.
    tmp.write("one/.hidden");
    tmp.mkdir("one/folder");
    fs::create_symlink(a, one + "/link.txt");
    tmp.write("two/x.part");

    EXPECT_TRUE(FolderWatcher::existingFiles({one, two}, 0).empty());
    // The limit applies to the merged list: 4000, 3000 and 2000 stay, and a.txt with 1000 falls
    // off although it is in the first folder.
    EXPECT_EQ(FolderWatcher::existingFiles({one, two}, 3), (std::vector<std::string>{b, c, d}));
    // A folder that does not exist adds nothing and does not spoil the others.
    EXPECT_EQ(FolderWatcher::existingFiles({one, two, tmp / "missing"}, 100), (std::vector<std::string>{b, c, d, a}));
}

}  // namespace
