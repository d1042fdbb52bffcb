// The application with a 100,000-file library and no model loaded: the time from process
// start to the main window shown, and, once it rests, its resident memory and its share of
// one core. Each run starts the real executable (offscreen) in a temporary home holding a
// copy of a synthetic library, kept in $TMPDIR between runs. Two libraries: /0 with short texts
// of fifteen words (about 900 characters), /1 with texts as long as the reader keeps of real
// documents (2,500 to 4,000 characters) over a long tail of made-up words, as real texts hold
// many names, codes and terms that each occur in few files.
//
//   build/release/Benchmarks/ShellStartupBenchmark
//   QUILLMERE_BINARY=/path/to/quillmere build/release/Benchmarks/ShellStartupBenchmark
//
// Targets: main window under 1 s; at rest under 300 MB resident and under 0.5 % of a core.
//
// BM_SearchFromStart/<files> runs the app model in this process on a copy of a library of that
// many files (short texts), a user typing a query the moment it starts:
//   searchable_ms   start to the first answer of that query
//   cache_ms        start to the search cache holding every record
//   ui_stall_ms     the longest the event loop went without turning, start to cache loaded
//   first_query_ms  the first search on the loaded cache (a word in most files, with a vector)
//   mix_p95_ms      p95 of a mix of queries on the loaded cache
//   rest_rss_MiB    this process's resident memory once the cache is loaded and trimmed
// Targets: searchable under 2 s (100k), stall under 50 ms, first query under 50 ms (100k) and
// 150 ms (1M), resident under 150 MiB (100k) and 1 GiB (1M).
#include "QXIndex/Library.h"
#include "QXIndex/SearchEngine.h"
#include "QuillmereApp/Model/AppModel.h"
#include "Support/ServiceFakes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr size_t libraryFiles = 100000;

std::string programFolder;

std::string binary() {
    if (const char* chosen = std::getenv("QUILLMERE_BINARY"); chosen && *chosen) return chosen;
    return (fs::path(programFolder) / ".." / "Sources" / "QuillmereApp" / "quillmere").lexically_normal().string();
}

// A word of two to four syllables, short common ones far more often than the long rare ones.
std::string tailWord(std::mt19937& random) {
    static const char* syllables[] = {"ca", "to", "ri",  "ne",  "la", "mo", "ver", "sta", "pro", "gno", "bi", "dal",
                                      "fe", "lu", "sco", "tri", "zo", "pe", "men", "gia", "so",  "ra",  "vi", "cor"};
    std::string word;
    const size_t parts = 2 + random() % (1 + random() % 3);
    for (size_t i = 0; i < parts; ++i) word += syllables[random() % (1 + random() % std::size(syllables))];
    return word;
}

qx::FileRecord syntheticFile(size_t i, std::mt19937& random, bool realLengths) {
    static const char* words[] = {"fattura",  "contratto", "ricevuta", "viaggio", "siena",
                                  "bolletta", "estratto",  "conto",    "google",  "enel",
                                  "scuola",   "medico",    "auto",     "casa",    "vacanze"};
    auto word = [&] { return std::string(words[random() % std::size(words)]); };
    const std::string name = word() + "-" + word() + "-" + std::to_string(i) + ".pdf";
    auto record =
        qx::FileRecord::make("/home/utente/Documenti/" + word() + "/" + name, name, qx::FileRecord::Status::indexed,
                             qx::FileKind::document, qx::FileCategory::documents);
    record.details = word() + " " + word() + " " + word();
    record.summary = record.details + " " + word() + " " + word() + " " + word() + " " + word();
    if (realLengths) {
        const size_t length = 2500 + random() % 1501;
        while (record.text.size() < length) record.text += (random() % 4 ? tailWord(random) : word()) + " ";
        record.text.resize(length);
    } else {
        for (int w = 0; w < 120; ++w) record.text += word() + " ";
    }
    record.fileDate = qx::Instant(std::chrono::seconds(1420070400 + int64_t(random() % 340000000)));
    record.addedDate = record.fileDate;
    std::vector<float> vector(256);
    double norm = 0;
    for (float& v : vector) {
        v = float(int(random() % 2001) - 1000) / 1000.0f;
        norm += double(v) * v;
    }
    for (float& v : vector) v = float(v / std::sqrt(norm));
    record.embedding = qx::FileRecord::encode(vector);
    record.byteSize = int64_t(random() % 5000000);
    return record;
}

// The synthetic library, built once and kept for later runs.
std::string cachedLibrary(bool realLengths, size_t libraryFiles = ::libraryFiles) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillmere-shell-bench-" +
                             std::to_string(libraryFiles) + (realLengths ? "-long" : "") + ".sqlite";
    auto library = qx::Library::open(path);
    if (!library) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::abort();
    }
    int64_t have = *(*library)->countWithStatus(std::nullopt);
    if (have >= int64_t(libraryFiles)) {
        // A library written before search foldings were stored gets them once here, so that
        // runs measure a start, not the one-time migration.
        qx::SearchEngine folding(*library);
        if (!folding.reload()) std::abort();
        return path;
    }
    std::fprintf(stderr, "building %zu synthetic files in %s (kept for later runs)...\n", libraryFiles, path.c_str());
    std::mt19937 random(uint32_t(have + 7));
    std::vector<qx::FileRecord> batch;
    for (size_t i = size_t(have); i < libraryFiles; ++i) {
        batch.push_back(syntheticFile(i, random, realLengths));
        if (batch.size() == 10000 || i + 1 == libraryFiles) {
            if (!(*library)->upsertAll(batch)) std::abort();
            batch.clear();
        }
    }
    qx::SearchEngine folding(*library);
    if (!folding.reload()) std::abort();
    return path;
}

// A home with the library copied in, onboarding done, and an empty search folder.
struct Home {
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    explicit Home(const std::string& library) {
        const QString root = folder.path();
        const QString data = root + "/.local/share";
        QDir().mkpath(data + "/Quillmere");
        QDir().mkpath(root + "/Documenti");
        QDir().mkpath(root + "/.runtime");
        fs::copy_file(library, (data + "/Quillmere/library.sqlite").toStdString());
        environment.insert("HOME", root);
        environment.insert("XDG_DATA_HOME", data);
        environment.insert("XDG_CONFIG_HOME", root + "/.config");
        environment.insert("XDG_CACHE_HOME", root + "/.cache");
        environment.insert("XDG_RUNTIME_DIR", root + "/.runtime");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_LOGGING_RULES", "quillmere.shell.info=true");
        QSettings store(root + "/.config/Quillmere/Quillmere.conf", QSettings::IniFormat);
        store.setValue("onboardingDone", true);
        store.setValue("searchFolders", QStringList{root + "/Documenti"});
        store.sync();
    }
};

long residentKiB(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// User plus system time of a process, in clock ticks.
long long cpuTicks(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

void BM_StartupRestingMemoryAndCpu(benchmark::State& state) {
    const bool realLengths = state.range(0) == 1;
    state.SetLabel(realLengths ? "texts of real length" : "short texts");
    const std::string library = cachedLibrary(realLengths);
    double windowMs = 0, residentMiB = 0, corePercent = 0;
    for (auto _ : state) {
        Home home(library);
        QProcess application;
        application.setProcessEnvironment(home.environment);
        application.setReadChannel(QProcess::StandardError);
        const auto started = std::chrono::steady_clock::now();
        application.start(QString::fromStdString(binary()), {});
        if (!application.waitForStarted(5000)) {
            state.SkipWithError("cannot start the quillmere executable");
            return;
        }
        QByteArray seen;
        while (!seen.contains("finestra principale mostrata")) {
            if (!application.waitForReadyRead(30000)) break;
            seen += application.readAllStandardError();
        }
        const auto shown = std::chrono::steady_clock::now();
        if (!seen.contains("finestra principale mostrata")) {
            state.SkipWithError("the main window was never shown");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(shown - started).count();
        state.SetIterationTime(ms / 1000.0);
        windowMs += ms;

        // At rest: after start-up work has settled, 10 s with nobody using the application.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const qint64 pid = application.processId();
        const long long before = cpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long long after = cpuTicks(pid);
        residentMiB += double(residentKiB(pid)) / 1024.0;
        corePercent += 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / 10.0;
        application.terminate();
        if (!application.waitForFinished(5000)) application.kill();
        application.waitForFinished(5000);
    }
    const double runs = double(state.iterations());
    state.counters["window_ms"] = windowMs / runs;
    state.counters["rest_rss_MiB"] = residentMiB / runs;
    state.counters["rest_core_percent"] = corePercent / runs;
}
BENCHMARK(BM_StartupRestingMemoryAndCpu)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Points this process's home and XDG folders at a Home for as long as it lives.
struct InProcessHome {
    Home home;
    std::vector<std::pair<QByteArray, QByteArray>> saved;
    explicit InProcessHome(const std::string& library) : home(library) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            saved.emplace_back(name, qgetenv(name));
            qputenv(name, home.environment.value(name).toUtf8());
        }
    }
    ~InProcessHome() {
        for (const auto& [name, value] : saved) qputenv(name.constData(), value);
    }
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<float> queryVector(std::mt19937& random) {
    std::vector<float> vector(256);
    double norm = 0;
    for (float& v : vector) {
        v = float(int(random() % 2001) - 1000) / 1000.0f;
        norm += double(v) * v;
    }
    for (float& v : vector) v = float(v / std::sqrt(norm));
    return vector;
}

void BM_SearchFromStart(benchmark::State& state) {
    const size_t files = size_t(state.range(0));
    const std::string library = cachedLibrary(false, files);
    const char* typed = "fattura enel siena";
    const std::vector<std::string> mix{"fattura",           "contratto google 2019", "documenti di marzo 2021",
                                       "ricevuta medico",   "vacanze a siena",       "zanzariera",
                                       "estratto conto enel", "bolletta casa del 2017"};
    double searchable = 0, cache = 0, stall = 0, first = 0, p95 = 0, resident = 0;
    for (auto _ : state) {
        InProcessHome home(library);
        qxtest::Fakes fakes;
        const auto started = std::chrono::steady_clock::now();
        auto model = std::make_unique<qxapp::AppModel>(fakes.factory());
        model->start();

        // The event loop's longest pause: a timer asks to turn every millisecond.
        double longest = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        ticker.start();

        double answered = -1, loaded = -1;
        QTimer::singleShot(0, [&] {
            sinceTick.restart();
            model->searchLocal(typed, {}, [&](qxapp::AppModel::LocalResult) { answered = msSince(started); });
        });
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (answered < 0 || loaded >= 0) return;
            if (model->engine().count() >= files) loaded = msSince(started);
        });
        poll.start();
        while (answered < 0 || loaded < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (msSince(started) > 600000) break;
        }
        ticker.stop();
        poll.stop();
        searchable += answered;
        cache += loaded;
        stall += longest;

        // Queries on the loaded cache, the way a worker of the model runs them.
        qx::SearchEngine& engine = model->engine();
        std::mt19937 random(7);
        const qx::Instant now = qx::Instant(std::chrono::seconds(1747300000));
        auto timed = [&](const std::string& text) {
            const auto start = std::chrono::steady_clock::now();
            auto parsed = engine.parse(text, now);
            std::optional<std::vector<float>> vector;
            if (!parsed.freeWords.empty()) vector = queryVector(random);
            auto hits = engine.search(parsed, vector, {}, 40);
            if (!hits) state.SkipWithError("search failed");
            return msSince(start);
        };
        first += timed("fattura");
        std::vector<double> times;
        for (int round = 0; round < 5; ++round)
            for (const auto& text : mix) times.push_back(timed(text));
        std::sort(times.begin(), times.end());
        p95 += times[times.size() * 95 / 100];

        malloc_trim(0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        resident += double(residentKiB(getpid())) / 1024.0;
        model.reset();
    }
    const double runs = double(state.iterations());
    state.counters["searchable_ms"] = searchable / runs;
    state.counters["cache_ms"] = cache / runs;
    state.counters["ui_stall_ms"] = stall / runs;
    state.counters["first_query_ms"] = first / runs;
    state.counters["mix_p95_ms"] = p95 / runs;
    state.counters["rest_rss_MiB"] = resident / runs;
}
BENCHMARK(BM_SearchFromStart)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    programFolder = fs::absolute(fs::path(argv[0])).parent_path().string();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
