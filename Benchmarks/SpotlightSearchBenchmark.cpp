// Catalog search over 500,000 entries: every query kind of a search, one at a time, and a
// whole search (five queries side by side). The target is under 100 ms for each.
// RestAfterBurst reports what the catalogue keeps resident after a burst of typing, at rest and
// once its idle readers are released; run it alone (--benchmark_filter=RestAfterBurst), since
// resident memory is the whole process's.
#include "QXCore/FileTypes.h"
#include "QXIndex/FileCatalog.h"
#include "QuillmereApp/Model/SpotlightSearch.h"
#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qx::FileCatalog;
using Match = FileCatalog::Match;

namespace {

// One instance serves all the benchmarks here: most query its open catalog, while RestAfterBurst
// opens the file in its folder a second time. The scope is the root under which the generated
// files and folders lie; the applications lie outside it.
struct Fixture {
    std::string folder;
    std::shared_ptr<FileCatalog> catalog;
    std::string scope;
};

// Built on the first call and then shared. Callers ask for it before their timing loop, so the
// build stays out of the measured times.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        made.scope = "/home/utente/Documenti";
        // QX_CATALOG_BENCH_KEEP names a folder whose catalog is kept between runs (it takes a
        // while to build); otherwise a temporary folder is used and removed.
        const char* keep = std::getenv("QX_CATALOG_BENCH_KEEP");
        if (keep) {
            made.folder = keep;
            fs::create_directories(made.folder);
        } else {
            // Static, so the folder outlives this lambda. It is constructed before the fixture is
            // complete and therefore destroyed after it, once the fixture has let go of its
            // catalog.
            static const qxtest::TempFolder scratch;
            made.folder = scratch.path().string();
        }
        made.catalog = *FileCatalog::open(made.folder + "/catalog.sqlite");
        // 500,000 generated entries plus 300 applications. The match is exact, so a change to
        // either loop bound below must change this number too, or a kept catalog is filled again
        // on each run.
        if (keep && *made.catalog->count() == 500300) return made;
        // The draws below take indexes modulo 16 for words and modulo 8 for extensions, so those
        // numbers must follow the lengths of the two arrays.
        const char* words[] = {"fattura",  "enel",       "google",    "vacanze", "siena",     "contratto",
                               "ricevuta", "bolletta",   "relazione", "foto",    "scansione", "progetto",
                               "tesi",     "preventivo", "estratto",  "conto"};
        const char* extensions[] = {"pdf", "jpg", "docx", "png", "txt", "xlsx", "heic", "zip"};
        // The fixed seed makes one build generate the same entries each time, which keeps the
        // found counts comparable between runs.
        std::mt19937 random(7);
        std::vector<FileCatalog::Entry> batch;
        for (int i = 0; i < 500000; ++i) {
            FileCatalog::Entry e;
            std::string name = std::string(words[random() % 16]) + " " + words[random() % 16] + " " +
                               std::to_string(random() % 100000) + "." + extensions[random() % 8];
            // Every 50th entry is a folder: 10,000 folders and 490,000 files. A folder has one
            // word and its index as name, such as "siena 150", in place of two words, a number and
            // an extension.
            const bool isFolder = i % 50 == 0;
            if (isFolder) name = std::string(words[random() % 16]) + " " + std::to_string(i);
            // Entries are dealt over 997 parent folders, about 500 in each; entry 1000 goes to c3.
            e.path = made.scope + "/c" + std::to_string(i % 997) + "/" + name;
            e.name = name;
            e.kind = isFolder ? FileCatalog::EntryKind::folder : FileCatalog::EntryKind::file;
            e.contentType = isFolder ? "inode/directory" : std::string(qx::mimeTypeOf(name));
            e.size = 1000;
            e.modified = qx::Instant(std::chrono::seconds(1'600'000'000 + int64_t(random() % 100'000'000)));
            batch.push_back(std::move(e));
            // 500,000 is a multiple of 20,000, so the last full batch leaves nothing behind and
            // the insert after the next loop carries just the applications.
            if (batch.size() == 20000) {
                (void)made.catalog->insert(batch);
                batch.clear();
            }
        }
        // Words go round in turn, so "fattura" falls on applications 0, 16, and so on to 288: 19
        // names for the Apps query to find, well below its limit of 400.
        for (int i = 0; i < 300; ++i) {
            FileCatalog::Entry app{"/usr/share/applications/app" + std::to_string(i) + ".desktop",
                                   std::string("Applicazione ") + words[i % 16],
                                   FileCatalog::EntryKind::application,
                                   "application/x-desktop",
                                   100,
                                   qx::Instant{}};
            batch.push_back(app);
        }
        (void)made.catalog->insert(batch);
        return made;
    }();
    return f;
}

void run(benchmark::State& state, Match match, std::optional<FileCatalog::EntryKind> kind, int limit,
         std::vector<std::string> scopes) {
    Fixture& f = fixture();
    size_t found = 0;
    for (auto _ : state) {
        // The query is made afresh in each iteration, so copying the match tree and the scopes is
        // part of the measured time.
        FileCatalog::Query q;
        q.match = match;
        q.kind = kind;
        q.limit = limit;
        q.scopes = scopes;
        auto result = f.catalog->find(q);
        // A failed query counts as zero, so a zero in the report can mean an error as well as no
        // match. The counter shows the last iteration only.
        found = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = double(found);
}

// Requires every word, each through a clause of its own that takes either a name match or a path
// list, here empty. Two words thus give an "all" of two "any" clauses.
Match words(std::initializer_list<const char*> list) {
    std::vector<Match> parts;
    for (const char* w : list) parts.push_back(Match::any({Match::nameContains(w), Match::pathIn({})}));
    return Match::all(parts);
}

void Apps(benchmark::State& s) {
    run(s, Match::all({Match::nameContains("fattura")}), FileCatalog::EntryKind::application, 400,
        {"/usr/share/applications"});
}
void Folders(benchmark::State& s) {
    run(s, Match::all({Match::nameContains("fattura"), Match::nameContains("12")}), FileCatalog::EntryKind::folder, 400,
        {fixture().scope});
}
// About one file in 128 has both words, in either order: some 3,800 of 490,000, so the limit of
// 400 cuts the result short.
void AllWordsCommon(benchmark::State& s) {
    run(s, words({"fattura", "enel"}), std::nullopt, 400, {fixture().scope});
}
// The number is drawn from 100,000 values, so about five files carry 99999 and fewer than one on
// average has "fattura" as well. The limit is out of reach here, unlike with the common words.
void AllWordsRare(benchmark::State& s) {
    run(s, words({"fattura", "99999"}), std::nullopt, 400, {fixture().scope});
}
// Two letters that occur in none of the generated names.
void AllWordsShort(benchmark::State& s) {
    run(s, words({"zq"}), std::nullopt, 400, {fixture().scope});
}
void AnchorsMoney(benchmark::State& s) {
    std::vector<Match> prefixes;
    for (auto p : qxapp::SpotlightSearch::moneyPrefixes())
        prefixes.push_back(Match::any({Match::pathIn({}), Match::nameContains(std::string(p))}));
    run(s,
        Match::all({Match::all({Match::any(prefixes), words({"google"})}),
                    Match::any({Match::typeIs("application/pdf"), Match::typePrefix("image/")})}),
        std::nullopt, 400, {fixture().scope});
}
// Five clauses give ten pairs, and any one pair is enough: the name must hold two different words
// of the five. A file named "tesi tesi" meets one clause only, and folders, with a single word,
// cannot match by name.
void PairsOfFive(benchmark::State& s) {
    std::vector<Match> clauses;
    for (const char* w : {"fattura", "enel", "siena", "tesi", "conto"})
        clauses.push_back(Match::any({Match::nameContains(w), Match::pathIn({})}));
    std::vector<Match> pairs;
    for (size_t i = 0; i < clauses.size(); ++i)
        for (size_t j = i + 1; j < clauses.size(); ++j) pairs.push_back(Match::all({clauses[i], clauses[j]}));
    run(s, Match::any(pairs), std::nullopt, 400, {fixture().scope});
}
void WholeSearch(benchmark::State& state) {
    Fixture& f = fixture();
    qxapp::SpotlightSearch spotlight(f.catalog);
    size_t found = 0;
    for (auto _ : state) {
        auto items = spotlight.searchNow({"fattura", "enel", "marzo"}, {"fattura"}, {f.scope}, 60);
        found = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = double(found);
}

// Resident memory of the whole process, in MiB: everything, its anonymous (heap) part, and its
// proportional share, where a page of the file mapped by several connections counts once.
struct Resident {
    // A value stays zero when its line or file cannot be read, as on a kernel without
    // smaps_rollup; its differences then come out as zero too.
    double total = 0, anonymous = 0, proportional = 0;
};

Resident resident() {
    Resident r;
    // The kernel gives these figures in kB: "VmRSS: 20480 kB" yields 20, as stod skips the blanks
    // and stops at the unit. Other lines yield -1. The colon in the name keeps "Pss:" from
    // matching longer names such as "Pss_Anon:".
    auto field = [](const std::string& line, const char* name) {
        return line.rfind(name, 0) == 0 ? std::stod(line.substr(std::string(name).size())) / 1024.0 : -1.0;
    };
    std::string line;
    for (std::ifstream status("/proc/self/status"); std::getline(status, line);) {
        if (double v = field(line, "VmRSS:"); v >= 0) r.total = v;
        if (double v = field(line, "RssAnon:"); v >= 0) r.anonymous = v;
    }
    for (std::ifstream rollup("/proc/self/smaps_rollup"); std::getline(rollup, line);) {
        if (double v = field(line, "Pss:"); v >= 0) r.proportional = v;
    }
    return r;
}

double millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "fattura enel marzo google" typed one key every 150 ms (the panel waits 80 ms after a key),
// each key a whole search started without waiting for the one before, which it cancels, as
// in the panel. Money words are anchors, as the app model makes them.
void typeBurst(qxapp::SpotlightSearch& spotlight, const std::string& scope) {
    const std::string typed = "fattura enel marzo google";
    std::vector<std::thread> searches;
    // One search per character, 25 in all. After "fattura " the word list is the same as one key
    // before, and that search is started all the same.
    for (size_t length = 1; length <= typed.size(); ++length) {
        std::vector<std::string> words, anchors;
        std::istringstream split(typed.substr(0, length));
        for (std::string word; split >> word;) {
            words.push_back(word);
            if (qxapp::SpotlightSearch::isMoneyWord(word)) anchors.push_back(word);
        }
        // The word lists are captured by value because they end with this pass of the loop while
        // the thread may still run. The references stay valid because the threads are joined
        // before the function returns.
        searches.emplace_back(
            [&spotlight, &scope, words, anchors] { (void)spotlight.searchNow(words, anchors, {scope}, 60); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (auto& search : searches) search.join();
}

// A catalogue object of its own on the benchmark's file, so that only its readers count.
void RestAfterBurst(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto catalog = *FileCatalog::open(f.folder + "/catalog.sqlite");
        qxapp::SpotlightSearch spotlight(catalog);
        // Returns heap freed by earlier work to the system, so that the baseline does not hold
        // spare pages which the burst could fill without showing growth.
        malloc_trim(0);
        auto mib = [](int64_t bytes) { return double(bytes) / (1024.0 * 1024.0); };
        const Resident before = resident();
        // SQLite counts its memory for the whole process, the fixture's own connections included,
        // hence the subtraction of this value later.
        const double sqliteBefore = mib(sqlite3_memory_used());

        typeBurst(spotlight, f.scope);
        // Read before any trimming, so heap that the searches have freed but the allocator still
        // holds is included.
        const Resident burst = resident();
        state.counters["burst_rss_MiB"] = burst.total - before.total;
        state.counters["burst_sqlite_MiB"] = mib(sqlite3_memory_used()) - sqliteBefore;

        std::this_thread::sleep_for(std::chrono::seconds(5));
        malloc_trim(0);
        const Resident rest = resident();
        const auto idle = catalog->idleReaders();
        state.counters["rest_rss_MiB"] = rest.total - before.total;
        state.counters["rest_anon_MiB"] = rest.anonymous - before.anonymous;
        state.counters["rest_pss_MiB"] = rest.proportional - before.proportional;
        state.counters["rest_sqlite_MiB"] = mib(sqlite3_memory_used()) - sqliteBefore;
        // Readers and their cache are absolute figures, not differences, as they belong to this
        // catalog object alone.
        state.counters["rest_readers"] = double(idle.connections);
        state.counters["rest_cache_MiB"] = mib(idle.cacheBytes);

        // The release, then the first search after it against a warm one, a few times over
        // (medians): the connections opened anew and their pages mapped and read again.
        std::vector<double> warm, release, first;
        Resident released;
        double releasedSqlite = 0, releasedCache = 0;
        for (int round = 0; round < 7; ++round) {
            // The warm search finds the readers left by the burst in the first round, and in later
            // rounds those opened by the search that ended the round before.
            auto started = std::chrono::steady_clock::now();
            (void)spotlight.searchNow({"fattura", "enel", "marzo"}, {"fattura"}, {f.scope}, 60);
            warm.push_back(millisSince(started));

            started = std::chrono::steady_clock::now();
            catalog->releaseIdleReaders();
            malloc_trim(0);
            release.push_back(millisSince(started));
            // Memory is read in the first round only, the one release that directly follows the
            // burst and its rest; the later rounds add timings.
            if (round == 0) {
                released = resident();
                releasedSqlite = mib(sqlite3_memory_used()) - sqliteBefore;
                releasedCache = mib(catalog->idleReaders().cacheBytes);
            }

            started = std::chrono::steady_clock::now();
            (void)spotlight.searchNow({"fattura", "enel", "marzo"}, {"fattura"}, {f.scope}, 60);
            first.push_back(millisSince(started));
        }
        // Takes its vector by value because it sorts it. With seven rounds the middle value is
        // v[3], so one slow round does not shift the result much.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        state.counters["released_rss_MiB"] = released.total - before.total;
        state.counters["released_anon_MiB"] = released.anonymous - before.anonymous;
        state.counters["released_pss_MiB"] = released.proportional - before.proportional;
        state.counters["released_sqlite_MiB"] = releasedSqlite;
        state.counters["released_cache_MiB"] = releasedCache;
        state.counters["warm_search_ms"] = median(warm);
        state.counters["release_ms"] = median(release);
        state.counters["first_search_after_release_ms"] = median(first);
    }
}

BENCHMARK(Apps)->Unit(benchmark::kMillisecond);
BENCHMARK(Folders)->Unit(benchmark::kMillisecond);
BENCHMARK(AllWordsCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(AllWordsRare)->Unit(benchmark::kMillisecond);
BENCHMARK(AllWordsShort)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorsMoney)->Unit(benchmark::kMillisecond);
BENCHMARK(PairsOfFive)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeSearch)->Unit(benchmark::kMillisecond);
// A single iteration, since the counters are overwritten rather than summed, and one pass already
// takes nearly nine seconds in pauses alone.
BENCHMARK(RestAfterBurst)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
