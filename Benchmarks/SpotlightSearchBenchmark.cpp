// Catalog search over 500,000 entries: every query kind of a search, one at a time, and a
// whole search (five queries side by side). The target is under 100 ms for each.
#include "QXCore/FileTypes.h"
#include "QXIndex/FileCatalog.h"
#include "QuillmereApp/Model/SpotlightSearch.h"
#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using qx::FileCatalog;
using Match = FileCatalog::Match;

namespace {

struct Fixture {
    std::string folder;
    std::shared_ptr<FileCatalog> catalog;
    std::string scope;
};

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
            static const qxtest::TempFolder scratch;
            made.folder = scratch.path().string();
        }
        made.catalog = *FileCatalog::open(made.folder + "/catalog.sqlite");
        if (keep && *made.catalog->count() == 500300) return made;
        const char* words[] = {"fattura",  "enel",       "google",    "vacanze", "siena",     "contratto",
                               "ricevuta", "bolletta",   "relazione", "foto",    "scansione", "progetto",
                               "tesi",     "preventivo", "estratto",  "conto"};
        const char* extensions[] = {"pdf", "jpg", "docx", "png", "txt", "xlsx", "heic", "zip"};
        std::mt19937 random(7);
        std::vector<FileCatalog::Entry> batch;
        for (int i = 0; i < 500000; ++i) {
            FileCatalog::Entry e;
            std::string name = std::string(words[random() % 16]) + " " + words[random() % 16] + " " +
                               std::to_string(random() % 100000) + "." + extensions[random() % 8];
            const bool isFolder = i % 50 == 0;
            if (isFolder) name = std::string(words[random() % 16]) + " " + std::to_string(i);
            e.path = made.scope + "/c" + std::to_string(i % 997) + "/" + name;
            e.name = name;
            e.kind = isFolder ? FileCatalog::EntryKind::folder : FileCatalog::EntryKind::file;
            e.contentType = isFolder ? "inode/directory" : std::string(qx::mimeTypeOf(name));
            e.size = 1000;
            e.modified = qx::Instant(std::chrono::seconds(1'600'000'000 + int64_t(random() % 100'000'000)));
            batch.push_back(std::move(e));
            if (batch.size() == 20000) {
                (void)made.catalog->insert(batch);
                batch.clear();
            }
        }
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
        FileCatalog::Query q;
        q.match = match;
        q.kind = kind;
        q.limit = limit;
        q.scopes = scopes;
        auto result = f.catalog->find(q);
        found = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = double(found);
}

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
void AllWordsCommon(benchmark::State& s) {
    run(s, words({"fattura", "enel"}), std::nullopt, 400, {fixture().scope});
}
void AllWordsRare(benchmark::State& s) {
    run(s, words({"fattura", "99999"}), std::nullopt, 400, {fixture().scope});
}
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

BENCHMARK(Apps)->Unit(benchmark::kMillisecond);
BENCHMARK(Folders)->Unit(benchmark::kMillisecond);
BENCHMARK(AllWordsCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(AllWordsRare)->Unit(benchmark::kMillisecond);
BENCHMARK(AllWordsShort)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorsMoney)->Unit(benchmark::kMillisecond);
BENCHMARK(PairsOfFive)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
