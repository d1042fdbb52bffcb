// The arrivals queue and the history page on a large library, offscreen, with a real app
// model (fake services) in a temporary home:
//   - accept: from Return in the queue to the next card painted, with 500 arrivals in a
//     library of 100,000 records (target: under 50 ms);
//   - the full reload of the search cache that each accept cost before, for comparison;
//   - open: the history page built and first painted over 2,000 journal entries (target:
//     under 100 ms).
#include "BenchmarkHome.h"
#include "Support/ServiceFakes.h"

#include "QuillmereApp/Arrivals/ArrivalsView.h"
#include "QuillmereApp/Main/HistoryPage.h"
#include "QuillmereApp/Model/AppModel.h"

#include "QXAI/ModelCatalog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The arrivals are part of the library's total, not added to it: 99,500 indexed records and 500
// proposed ones.
constexpr int libraryRecords = 100'000;
constexpr int arrivalCount = 500;
constexpr int historyEntries = 2000;

// The temporary home is asked for before the QApplication exists, so that nothing Qt sets up looks
// at the real one first. QApplication keeps a reference to argc and uses argv for its whole life,
// hence the statics.
QApplication& application() {
    qxbench::temporaryHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "ViewsPagesBenchmark";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Members are destroyed in reverse order, so the model goes before the fakes whose factory it was
// built with. Keep `fakes` declared first.
struct World {
    qxtest::Fakes fakes;
    std::unique_ptr<qxapp::AppModel> model;
    std::string inbox;
    std::string destination;

    World() {
        application();
        const std::string practice = (qxbench::temporaryHome() / "Quillmere-Prova").string();
        inbox = practice + "/Inbox";
        destination = practice + "/Documenti";
        fs::create_directories(inbox);
        fs::create_directories(destination);
        // Each catalogue model gets its directory and an empty .complete file; no model data is
        // written.
        for (const auto& spec : qx::ModelCatalog::all()) {
            fs::create_directories(spec.directory());
            std::ofstream(spec.directory() / ".complete");
        }
        // Stored before the model is constructed, so the setting is already in place whenever the
        // model reads it.
        QSettings(QStringLiteral("Quillmere"), QStringLiteral("Quillmere")).setValue("organizeEnabled", true);
        model = std::make_unique<qxapp::AppModel>(fakes.factory());
        // The library is filled between construction and start(), so the model starts with all the
        // records already there.
        fill();
        model->start();
    }

    // Builds the records from a fixed seed, so each run gets the same random details and vectors,
    // and stores them in batches of 5,000. 100,000 is a multiple of that, so the last flush() is
    // handed an empty batch; it matters only if the total changes.
    void fill() {
        std::mt19937 random(11);
        std::vector<float> vector(256);
        std::vector<qx::FileRecord> batch;
        const auto old = fs::file_time_type::clock::now() - 1h;
        auto flush = [&] {
            (void)model->library().upsertAll(batch);
            batch.clear();
        };
        for (int i = 0; i < libraryRecords; ++i) {
            // The last 500 indices, from 99,500 on, are the arrivals.
            const bool arrival = i >= libraryRecords - arrivalCount;
            std::string path;
            // Only arrivals get a real file, since accepting one acts on it. The other paths are
            // just strings, spread over 997 folder names.
            if (arrival) {
                path = inbox + "/scansione-" + std::to_string(i) + ".pdf";
                std::ofstream(path) << "contenuto";
                fs::last_write_time(path, old);
            } else {
                path = "/home/utente/Documenti/c" + std::to_string(i % 997) + "/file-" + std::to_string(i) + ".pdf";
            }
            auto r = qx::FileRecord::make(path, fs::path(path).filename().string(),
                                          arrival ? qx::FileRecord::Status::proposed : qx::FileRecord::Status::indexed,
                                          qx::FileKind::document, qx::FileCategory::documents);
            r.details = "fattura bolletta contratto " + std::to_string(random() % 5000);
            // 600 copies of one letter, which changes with the index: record 27 gets "b", as 27 %
            // 26 is 1.
            r.text = std::string(600, 'a' + char(i % 26));
            for (auto& v : vector) v = float(random() % 1000) / 1000.0f;
            r.embedding = qx::FileRecord::encode(vector);
            if (arrival) {
                // Date and size are read back from the file just written, so that the record
                // agrees with what is on disk.
                r.fileDate = std::chrono::file_clock::to_sys(fs::last_write_time(path));
                r.byteSize = int64_t(fs::file_size(path));
                r.proposedFolder = destination;
                r.proposedName = "documento-ordinato-" + std::to_string(i);
                r.reasons = {"Mittente: Enel Energia", "Data nel testo: marzo 2024"};
                r.confidence = 0.9;
            }
            batch.push_back(std::move(r));
            if (batch.size() == 5000) flush();
        }
        flush();
    }
};

// Built by the first benchmark that asks and then shared, so arrivals accepted by one benchmark
// are gone for those after it.
World& world() {
    static World w;
    return w;
}

// Several passes, because handling one event can post others. The fixed number keeps it from
// looping for ever if something goes on posting.
void drain() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void BM_AcceptToNextCardPainted(benchmark::State& state) {
    World& w = world();
    qxapp::ArrivalsView view(*w.model, false);
    view.show();
    drain();
    for (auto _ : state) {
        // Two are needed: one to accept and one to be painted as the next card. With 500 arrivals
        // and 200 iterations, a single run stays well clear of this.
        if (w.model->arrivals().size() < 2) {
            state.SkipWithError("the queue ran out");
            break;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent returns only after the view has handled the key, and grab() paints at once, so
        // both fall inside the timed part without running the event loop.
        QCoreApplication::sendEvent(&view, &press);
        const QPixmap painted = view.grab();
        benchmark::DoNotOptimize(painted);
        // Work the accept left in the event queue is done with the clock stopped: it is not
        // counted, and it does not spill into the next iteration.
        state.PauseTiming();
        drain();
        state.ResumeTiming();
    }
    state.counters["arrivals left"] = double(w.model->arrivals().size());
}
BENCHMARK(BM_AcceptToNextCardPainted)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullSearchCacheReload(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.model->engine().reload());
}
BENCHMARK(BM_FullSearchCacheReload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenHistoryOf2000(benchmark::State& state) {
    World& w = world();
    // The static initialiser runs once, so the journal does not grow by another 2,000 entries if
    // the library calls this function again.
    static const bool written = [&] {
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < historyEntries; ++i) {
            qx::JournalEntry e;
            e.id = qx::Uuid::random();
            e.batchID = qx::Uuid::random();
            // Entries are 17 minutes apart, going back from now: the last, number 1,999, is 33,983
            // minutes old, between 23 and 24 days.
            e.date = now - std::chrono::minutes(17 * i);
            e.fromPath = w.inbox + "/vecchio-nome-" + std::to_string(i) + ".pdf";
            e.toPath = w.destination + "/Fatture/2024/2024-03_enel-energia_bolletta-" + std::to_string(i) + ".pdf";
            // Every seventh entry is undone, starting with the first: 286 of the 2,000.
            e.status = i % 7 == 0 ? qx::JournalEntry::Status::undone : qx::JournalEntry::Status::done;
            e.reason = "Proposta accettata";
            (void)w.model->journal().save(e);
        }
        // The entries went straight to the journal, so the model is refreshed before a page is
        // built on it.
        w.model->refresh();
        return true;
    }();
    benchmark::DoNotOptimize(written);
    for (auto _ : state) {
        qxapp::HistoryPage page(*w.model);
        page.resize(900, 700);
        page.show();
        const QPixmap painted = page.grab();
        benchmark::DoNotOptimize(painted);
        state.PauseTiming();
        page.hide();
        drain();
        state.ResumeTiming();
    }
    state.counters["entries"] = double(w.model->history().size());
}
BENCHMARK(BM_OpenHistoryOf2000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
