// The quick search as the user meets it, offscreen, over a library of 100,000 files (with
// 256-dimension vectors) and a file catalogue of 500,000 entries:
//   - from the end of the 80 ms debounce to the first results painted in the panel, for a mix
//     of queries (target: p95 under 100 ms); the whole search with the catalogue's additions
//     is reported beside it;
//   - the views' share of it: the hits laid out by the shared result list and painted;
//   - from the shortcut (QuickSearchController::show) to the panel on screen and painted, the
//     first show (which builds the panel) and the later ones (target: under 50 ms).
// The longest pause of the event loop while a search runs is reported too: typing never waits.
// Everything lives in a temporary HOME, built at start (it takes a minute) and removed at exit.
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Model/ProductionServices.h"
#include "QuillmereApp/QuickSearch/QuickSearchController.h"
#include "QuillmereApp/QuickSearch/QuickSearchView.h"
#include "QuillmereApp/QuickSearch/SearchPanel.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/Shared/Search/ResultList.h"

#include "QXCore/FileTypes.h"
#include "QXIndex/FileCatalog.h"

#include "BenchmarkHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both fill functions draw names from this list by random index, and many of the queries use its
// words. Adding or removing a word changes nearly all the generated names, and so the results are
// no longer comparable with earlier ones.
const char* const words[] = {"fattura",   "enel",       "google",    "vacanze", "siena",     "contratto",
                             "ricevuta",  "bolletta",   "relazione", "foto",    "scansione", "progetto",
                             "tesi",      "preventivo", "estratto",  "conto",   "affitto",   "assicurazione",
                             "biglietto", "treno",      "medico",    "referto", "stipendio", "mutuo"};
constexpr int wordCount = int(std::size(words));
const char* const sources[] = {"Google", "Enel", "Amazon", "Telepass", "Vodafone", "Intesa", "Trenitalia", "Ikea"};

// The benchmarks take these twelve in turn, so iteration counts that are multiples of twelve give
// each query the same weight.
const std::vector<QString>& queries() {
    static const std::vector<QString> list{
        QStringLiteral("fattura google aprile 2023"),
        QStringLiteral("foto siena"),
        QStringLiteral("contratto affitto"),
        QStringLiteral("bolletta enel 2022"),
        QStringLiteral("biglietto treno"),
        QStringLiteral("referto medico"),
        QStringLiteral("preventivo"),
        QStringLiteral("estratto conto marzo"),
        QStringLiteral("screenshot errore"),
        QStringLiteral("ricevuta amazon"),
        QStringLiteral("tesi relazione progetto"),
        QStringLiteral("documenti di giugno"),
    };
    return list;
}

// The order of the members matters: destruction runs from the last to the first, so the controller
// goes before the model it refers to, and both before the application.
struct World {
    fs::path home;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<qxapp::AppModel> model;
    std::unique_ptr<qxapp::QuickSearchController> controller;
};

// Writes only catalogue entries; none of these paths is created on disk. The seed is fixed, and
// the rows go in by batches of 20,000, 25 of them for 500,000 entries.
void fillCatalog(const fs::path& documents) {
    auto catalog = *qx::FileCatalog::open(qx::FileCatalog::standardPath());
    const char* extensions[] = {"pdf", "jpg", "docx", "png", "txt", "xlsx", "heic", "zip"};
    std::mt19937 random(7);
    std::vector<qx::FileCatalog::Entry> batch;
    for (int i = 0; i < 500'000; ++i) {
        qx::FileCatalog::Entry e;
        // One entry in fifty is a folder, 10,000 in all. Its name ends in the index, which makes
        // it unique.
        const bool isFolder = i % 50 == 0;
        std::string name = isFolder ? std::string(words[random() % wordCount]) + " " + std::to_string(i)
                                    : std::string(words[random() % wordCount]) + " " + words[random() % wordCount] +
                                          " " + std::to_string(random() % 100000) + "." + extensions[random() % 8];
        // Entries are spread over 997 parent folders, c0 to c996, about 500 in each.
        e.path = (documents / ("c" + std::to_string(i % 997)) / name).string();
        e.name = name;
        e.kind = isFolder ? qx::FileCatalog::EntryKind::folder : qx::FileCatalog::EntryKind::file;
        e.contentType = isFolder ? "inode/directory" : std::string(qx::mimeTypeOf(name));
        e.size = 1000;
        // Dates fall in the 100 million seconds from September 2020 to November 2023.
        e.modified = qx::Instant(std::chrono::seconds(1'600'000'000 + int64_t(random() % 100'000'000)));
        batch.push_back(std::move(e));
        if (batch.size() == 20'000) {
            (void)catalog->insert(batch);
            batch.clear();
        }
    }
    // Stores what is left when the total is not a multiple of the batch size; with the present
    // numbers nothing is.
    if (!batch.empty()) (void)catalog->insert(batch);
}

// Unlike the catalogue's entries, each record here has a real one-byte file behind it, which makes
// this a slow part of the setup. The index in the name keeps the paths distinct even when the two
// words repeat.
void fillLibrary(qxapp::AppModel& model, const fs::path& documents) {
    std::mt19937 random(11);
    std::normal_distribution<float> gauss;
    std::vector<qx::FileRecord> batch;
    for (int i = 0; i < 100'000; ++i) {
        const bool photo = i % 5 == 0;
        const std::string a = words[random() % wordCount], b = words[random() % wordCount];
        const std::string name = a + "-" + b + "-" + std::to_string(i) + (photo ? ".jpg" : ".pdf");
        // About 200 files in each of 499 folders, apart from the catalogue's own, which start with
        // "c".
        const fs::path folder = documents / ("d" + std::to_string(i % 499));
        const fs::path path = folder / name;
        fs::create_directories(folder);
        std::ofstream(path) << "x";
        // The kind follows the index, every fifth record being a photo. Among the others, only the
        // first word decides the category: fattura-conto-12.pdf is an invoice,
        // conto-fattura-12.pdf a plain document.
        auto record = qx::FileRecord::make(
            path.string(), name, qx::FileRecord::Status::indexed, photo ? qx::FileKind::photo : qx::FileKind::document,
            photo ? qx::FileCategory::photos
                  : (a == "fattura" || a == "bolletta" ? qx::FileCategory::invoices : qx::FileCategory::documents));
        record.source = sources[random() % std::size(sources)];
        // Year and month only, 2019 to 2024. The month stays within 1 to 9 because the zero before
        // it is fixed: draws of 3 and 4 give 2022-05.
        record.docDate = std::to_string(2019 + int(random() % 6)) + "-0" + std::to_string(1 + int(random() % 9));
        record.details = a + " " + b;
        record.text = "Documento di " + a + " e " + b + " per " + *record.source + ", numero " + std::to_string(i);
        // Photos have indices that are multiples of 5, so Siena goes to the multiples of 15: photo
        // 15 is in Siena, photo 20 in Milano.
        if (photo) record.place = (i % 3 == 0) ? "Siena" : "Milano";
        record.fileDate = qx::Instant(std::chrono::seconds(1'550'000'000 + int64_t(random() % 150'000'000)));
        record.addedDate = record.fileDate;
        std::vector<float> vector(256);
        // Independent normal values give vectors pointing evenly in all directions, so the vectors
        // carry no link to the words of the record.
        for (float& v : vector) v = gauss(random);
        record.embedding = qx::FileRecord::encode(vector);
        batch.push_back(std::move(record));
        if (batch.size() == 5'000) {
            (void)model.library().upsertAll(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) (void)model.library().upsertAll(batch);
    // The records were written to the library directly, so the model is refreshed once at the end
    // rather than after each batch.
    model.refresh();
}

World* built = nullptr;  // the world, once a benchmark has asked for it

// Built once, at the first call, in an order that counts: the home before anything that looks up a
// path, the application before the other Qt objects, the settings and the catalogue before the
// model, the library before the controller. Moving `made` out is harmless to the controller's
// reference, since the model itself stays where it is on the heap.
World& world() {
    static World w = [] {
        World made;
        made.home = qxbench::temporaryHome();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QApplication keeps a reference to argc and goes on using argv after this
        // function returns.
        static int argc = 1;
        static char name[] = "ViewsQuickSearchBenchmark";
        static char* argv[] = {name, nullptr};
        made.application = std::make_unique<QApplication>(argc, argv);
        const fs::path documents = made.home / "Documenti";
        {
            // The inner block ends the QSettings object here, and its destructor writes the value
            // out before the model is made.
            QSettings store(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
            store.setValue(QStringLiteral("searchFolders"), QStringList{QString::fromStdString(documents.string())});
        }
        // Takes the part of the catalogue's path before the last slash, so that its folder exists
        // when fillCatalog() opens it.
        fs::create_directories(qx::FileCatalog::standardPath().substr(0, qx::FileCatalog::standardPath().rfind('/')));
        fillCatalog(documents);
        made.model = std::make_unique<qxapp::AppModel>(qxapp::standardServices());
        fillLibrary(*made.model, documents);
        made.controller = std::make_unique<qxapp::QuickSearchController>(*made.model);
        return made;
    }();
    // main() takes the world down through this pointer. It stays null when no benchmark ran, so
    // main() need not build a world only to destroy it.
    built = &w;
    return w;
}

// Runs the event loop until `done` holds, noting the longest time one turn of it took.
void spin(const std::function<bool()>& done, double* longestTurnMs = nullptr) {
    // After 20 seconds it gives up and returns just as it does on success, so a caller that needs
    // to know must test its condition again.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < end) {
        const auto start = Clock::now();
        // The 5 ms limit is checked between events, so one slow handler can run far past it. Such
        // a handler is what the longest turn brings to light.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (longestTurnMs) *longestTurnMs = std::max(*longestTurnMs, took);
    }
}

// Picks the nearest element without interpolating. For 60 values and p = 0.95, 0.95 × 59 + 0.5 is
// 56.55, so index 56, the 57th smallest. With p = 1 it is the largest. The vector is taken by
// value because sorting reorders it.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void BM_FirstResultsPainted(benchmark::State& state) {
    World& w = world();
    auto& model = w.controller->model();
    // The panel is built and on screen before the loop, so its first show is not part of any
    // query's time.
    w.controller->show();
    spin([&] { return w.controller->isPanelVisible(); });
    std::vector<double> firstPainted, complete;
    double longestTurn = 0;
    size_t next = 0;
    for (auto _ : state) {
        const QString query = queries()[next++ % queries().size()];
        // Clears the previous query before the handlers are connected, so signals sent by the
        // reset itself are not taken for the new search.
        model.reset();
        Clock::time_point debounced{}, painted{};
        bool gotHits = false;
        // The clock starts when the model first reports that it is searching, which leaves the
        // debounce out. A default time point means "not yet", so later signals of the same search
        // do not move the start.
        auto started = QObject::connect(&model, &qxapp::QuickSearchModel::searchingChanged, [&] {
            if (model.isSearching() && debounced == Clock::time_point{}) debounced = Clock::now();
        });
        auto arrived = QObject::connect(&model, &qxapp::QuickSearchModel::hitsChanged, [&] {
            // Only the first hits count; what the catalogue adds later shows in the complete time
            // instead.
            if (gotHits) return;
            gotHits = true;
            w.controller->panel()->repaint();  // the hits drawn, synchronously
            painted = Clock::now();
        });
        model.setQuery(query);
        // Both conditions are needed: during the debounce the model is not searching yet, so the
        // second alone would end the wait before the search began.
        spin([&] { return debounced != Clock::time_point{} && !model.isSearching(); }, &longestTurn);
        const auto end = Clock::now();
        // The handlers capture this iteration's locals by reference, so they must be gone before
        // those are.
        QObject::disconnect(started);
        QObject::disconnect(arrived);
        // A query without hits counts with the time of its whole search, not with an unset time
        // point.
        if (!gotHits) painted = end;
        const double first = std::chrono::duration<double, std::milli>(painted - debounced).count();
        firstPainted.push_back(first);
        complete.push_back(std::chrono::duration<double, std::milli>(end - debounced).count());
        // Google Benchmark expects manual times in seconds.
        state.SetIterationTime(first / 1000.0);
    }
    state.counters["first_p50_ms"] = percentile(firstPainted, 0.5);
    state.counters["first_p95_ms"] = percentile(firstPainted, 0.95);
    state.counters["complete_p95_ms"] = percentile(complete, 0.95);
    state.counters["longest_loop_turn_ms"] = longestTurn;
}
// Sixty iterations run each of the twelve queries five times.
BENCHMARK(BM_FirstResultsPainted)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// The views' share of the above: the hits of each query (already found) laid out as rows by the
// shared result list model and painted by its delegate in a list the size of the panel's.
void BM_ResultRowsPainted(benchmark::State& state) {
    World& w = world();
    auto& model = w.controller->model();
    std::vector<std::vector<qxapp::ResultListModel::Section>> answers;
    for (const QString& query : queries()) {
        model.reset();
        model.setQuery(query);
        // The answers are gathered before the timed loop, so no search runs inside it. Waiting for
        // hits as well as for the search to stop keeps it from ending during the debounce; a query
        // that finds nothing uses up the 20 seconds and leaves its answer as it stands.
        spin([&] { return !model.isSearching() && !model.hits().empty(); });
        std::vector<qxapp::ResultListModel::Section> sections;
        for (auto& section : model.sections())
            sections.push_back({section.title, section.symbol, std::move(section.hits), false});
        answers.push_back(std::move(sections));
    }
    model.reset();
    qxapp::ResultListModel rows;
    qxapp::ResultList list(rows, qxapp::ResultList::Keys::owner);
    list.resize(qxapp::QuickSearchView::resultsWidth, 420);
    list.show();
    QCoreApplication::processEvents();
    qxapp::ResultListModel::Options options;
    for (int n = 1; n <= 9; ++n) options.numberHints << QStringLiteral("Ctrl+%1").arg(n);  // as the panel numbers
    // The same three terms go with every answer, whatever its query was.
    options.terms = {"fattura", "google", "aprile"};
    std::vector<double> took;
    size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The time covers both filling the model and the painting, which repaint() does before it
        // returns.
        rows.setSections(answers[next++ % answers.size()], options);
        list.repaint();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        took.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    size_t hits = 0;
    for (const auto& a : answers)
        for (const auto& s : a) hits += s.hits.size();
    // The mean over the twelve answers, not weighted by how often each was painted.
    state.counters["hits_per_query"] = double(hits) / double(answers.size());
    state.counters["p95_ms"] = percentile(took, 0.95);
}
BENCHMARK(BM_ResultRowsPainted)->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

void BM_PanelShown(benchmark::State& state) {
    World& w = world();
    std::vector<double> shown;
    for (auto _ : state) {
        // Hiding, and the events that follow from it, happen before the clock starts, so each show
        // begins from a hidden panel.
        w.controller->hide();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        // When this benchmark is run alone, the first of these shows is also the controller's
        // first and includes building the panel; it then weighs on max_ms.
        w.controller->show();
        spin([&] { return w.controller->isPanelVisible(); });
        w.controller->panel()->repaint();
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        shown.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["p95_ms"] = percentile(shown, 0.95);
    state.counters["max_ms"] = percentile(shown, 1.0);
}
BENCHMARK(BM_PanelShown)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_FirstPanelBuild(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        // A new controller each time, on the shared model, makes every show a first one. Its
        // construction is outside the clock, and it is destroyed at the end of the iteration.
        auto controller = std::make_unique<qxapp::QuickSearchController>(*w.model);
        const auto start = Clock::now();
        controller->show();
        spin([&] { return controller->isPanelVisible(); });
        controller->panel()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_FirstPanelBuild)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN, because the world has to be taken down before main()
// returns. Unknown arguments end the program before any world is built.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The panel, the model and the application go while Qt's own globals still stand: left to
    // the exit handlers, the panel's window would close after Qt's accessibility is gone.
    if (built) {
        // Users go before what they use: the controller refers to the model, and both need the
        // application. The world is static, so its own destructor later finds these pointers
        // already empty.
        built->controller.reset();
        built->model.reset();
        built->application.reset();
    }
    return 0;
}
