// The app process's memory while it reads, thumbnails and previews a set of hostile files (made
// here, at run time): every decoder runs in the reader helpers, so the app's own peak resident
// size stays small whatever the files claim. Reports the peak (ru_maxrss of this process alone;
// the helpers are children and are not counted) and how long the whole set took.
//
//   build/release/Benchmarks/ViewsHostileFilesBenchmark
#include "QuillmereApp/Model/OnDeviceAdapters.h"
#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"
#include "QuillmereApp/Shared/ThumbnailRenderer.h"

#include "Support/HandWrittenPdf.h"
#include "Support/HostileFiles.h"
#include "Support/TempFolder.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct HostileSet {
    qxtest::TempFolder folder{qxtest::TempFolder::Environment::standIn};
    std::vector<fs::path> files;

    HostileSet() {
        auto add = [&](const char* name, const std::string& bytes) {
            files.push_back(folder / name);
            qxtest::writeFile(files.back(), bytes);
        };
        add("annidato.pdf", qxtest::nestedStatesPdf(2'000'000));
        add("immagine-30000.pdf", qxtest::giantImagePdf(30000));
        add("intestazione-enorme.png", qxtest::pngHeaderOnly(100000, 100000, 8, false));
        add("sedici-bit-interlacciata.png", qxtest::pngHeaderOnly(12000, 12000, 16, true));
        add("normale.pdf", qxtest::onePagePdf("0.2 g 72 72 300 500 re f"));
        files.push_back(folder / "foto.jpg");
        QImage photo(1600, 1200, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        photo.save(QString::fromStdString(files.back().string()), "JPEG");
        add("note.txt", "appunti della riunione");
        for (const char* name : {"buco.jpg", "buco.png"}) {
            files.push_back(folder / name);
            qxtest::makeSparseFile(files.back(), 2ull << 30,
                                   name[5] == 'j' ? std::string_view("\xFF\xD8\xFF\xE0", 4)
                                                  : std::string_view("\x89PNG\r\n\x1a\n", 8));
        }
        files.push_back(folder / "tubo.jpg");
        qxtest::makeFifo(files.back());
    }
};

long peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void BM_HostileSetReadThumbnailedAndPreviewed(benchmark::State& state) {
    HostileSet set;
    auto reader = qxapp::makeFileReader(4000, 512, true, 4);
    int unreadable = 0, pictures = 0;
    for (auto _ : state) {
        // As the app does: the indexer reads ahead on four threads while the two thumbnail
        // workers and the preview's worker draw.
        std::vector<std::future<int>> work;
        for (const fs::path& file : set.files) {
            work.push_back(std::async(std::launch::async, [&reader, file] {
                auto read = reader->inspect(file.string());
                return read && read->text.empty() && !read->image ? 1 : 0;
            }));
            work.push_back(std::async(std::launch::async, [file] {
                const QString path = QString::fromStdString(file.string());
                int drawn = qxapp::ThumbnailRenderer::render(path, {192, 192}).image ? 1 : 0;
                drawn += int(qxapp::FilePreviewWindow::render(path, qxapp::FilePreviewWindow::pageWidth).images.size());
                return drawn * 100;
            }));
        }
        for (auto& w : work) {
            const int got = w.get();
            unreadable += got % 100;
            pictures += got / 100;
        }
    }
    state.counters["peak_rss_MB"] = double(peakResidentMegabytes());
    state.counters["files"] = double(set.files.size());
    state.counters["unreadable"] = benchmark::Counter(unreadable, benchmark::Counter::kAvgIterations);
    state.counters["pictures"] = benchmark::Counter(pictures, benchmark::Counter::kAvgIterations);
    if (peakResidentMegabytes() >= 300) state.SkipWithError("the app process passed 300 MB");
}
BENCHMARK(BM_HostileSetReadThumbnailedAndPreviewed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef QX_READER_HELPER
    setenv("QUILLMERE_READER", QX_READER_HELPER, 0);
#endif
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
