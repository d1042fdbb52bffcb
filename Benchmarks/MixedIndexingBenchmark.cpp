// The light indexer over a generated folder of mixed files, as a person's Downloads holds them:
// text PDFs, scanned PDFs, screenshots and photos (QX_BENCH_FILES files, default 2,000), with
// text recognition and an embedder that answers at once. Reports files per second and the CPU
// seconds each file costs (this process and its reader helpers together), reading in process
// one file at a time and in 8 reader helpers.
//
// The reader's limits: a hostile PDF (graphics states nested two million deep) in a helper,
// against its limits, and a normal text PDF in a helper and in process.
//
// Run by hand: build/release/Benchmarks/MixedIndexingBenchmark

#include "QXIndex/Library.h"
#include "QXReader/FileInspector.h"
#include "QXReader/ReaderPool.h"

#include "BenchmarkImages.h"
#include "BenchmarkPdf.h"
#include "IndexerBenchServices.h"
#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

// After glib's headers: Qt's "signals" keyword would break them.
#include "QuillmereApp/Model/LightIndexer.h"
#include "QuillmereApp/Model/OnDeviceAdapters.h"

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

std::string paragraph(int seed, int lines) {
    std::mt19937 random(seed);
    std::string text;
    for (int l = 0; l < lines; ++l) {
        for (int w = 0; w < 10; ++w) text += std::string(qxbench::kInvoiceWords[random() % 14]) + " ";
        text += "\n";
    }
    return text;
}

std::string scannedPdf(int seed) {
    VipsImage* page = qxbench::textPicture(paragraph(seed, 30), 1240, 1754, 150);
    void* jpeg = nullptr;
    size_t size = 0;
    vips_jpegsave_buffer(page, &jpeg, &size, "Q", 80, nullptr);
    g_object_unref(page);
    const std::string data(static_cast<char*>(jpeg), size);
    g_free(jpeg);
    return qxtest::pdfOf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >> "
         "/Contents 5 0 R >>",
         qxtest::pdfStream("/Type /XObject /Subtype /Image /Width 1240 /Height 1754 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8 /Filter /DCTDecode",
                           data),
         qxtest::pdfStream("", "q 595 0 0 842 0 0 cm /Im0 Do Q")});
}

void writeScreenshot(const fs::path& path, int seed) {
    VipsImage* image = qxbench::textPicture(paragraph(seed, 24), 1440, 900, 96);
    vips_image_write_to_file(image, path.c_str(), nullptr);
    g_object_unref(image);
}

// Ten distinct samples of each kind, copied under new names up to the wanted count:
// 40 % text PDFs, 20 % scanned PDFs, 20 % screenshots, 20 % photos.
struct MixedFolder {
    qxtest::TempFolder folder;
    const fs::path root = folder.path();
    int count = 0;
    MixedFolder() {
        const char* wanted = std::getenv("QX_BENCH_FILES");
        count = wanted ? std::max(10, std::atoi(wanted)) : 2000;
        const fs::path samples = root / "samples", files = root / "files";
        fs::create_directories(samples);
        fs::create_directories(files);
        VIPS_INIT("qx-mixed-bench");
        for (int i = 0; i < 10; ++i) {
            std::ofstream(samples / ("text" + std::to_string(i) + ".pdf"), std::ios::binary)
                << qxbench::invoiceTextPdf(1 + i % 3, i);
            std::ofstream(samples / ("scan" + std::to_string(i) + ".pdf"), std::ios::binary) << scannedPdf(i);
            writeScreenshot(samples / ("shot" + std::to_string(i) + ".png"), i);
            qxbench::writeNoisePhoto(
                samples / ("photo" + std::to_string(i) + ".jpg"), 2000, 1500, 128, i,
                {{"Exif.Image.Model", "Pixel 8"}, {"Exif.Photo.DateTimeOriginal", "2024:06:12 10:10:10"}});
        }
        for (int i = 0; i < count; ++i) {
            const int sample = i % 10;
            const int kind = i % 5;
            fs::path from, to;
            if (kind <= 1)
                from = samples / ("text" + std::to_string(sample) + ".pdf"),
                to = files / ("Fattura " + std::to_string(i) + ".pdf");
            else if (kind == 2)
                from = samples / ("scan" + std::to_string(sample) + ".pdf"),
                to = files / ("Scansione " + std::to_string(i) + ".pdf");
            else if (kind == 3)
                from = samples / ("shot" + std::to_string(sample) + ".png"),
                to = files / ("Schermata " + std::to_string(i) + ".png");
            else
                from = samples / ("photo" + std::to_string(sample) + ".jpg"),
                to = files / ("IMG_" + std::to_string(i) + ".jpg");
            fs::copy_file(from, to);
        }
    }
};

MixedFolder& folder() {
    static MixedFolder shared;
    return shared;
}

// state.range(0): reader helpers (0: in process, one file at a time).
void BM_LightIndexMixedFolder(benchmark::State& state) {
    MixedFolder& mixed = folder();
    const int helpers = int(state.range(0));
    double cpu = 0;
    int indexed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path libraryPath = mixed.root / "library.sqlite";
        fs::remove(libraryPath);
        auto library = *qx::Library::open(libraryPath.string());
        const double cpuBefore = cpuSeconds();
        state.ResumeTiming();
        {
            auto reader = helpers > 0
                              ? qxapp::makeFileReader(4000, 512, true, helpers)
                              : std::shared_ptr<qxapp::FileReader>(std::make_shared<qxbench::InProcessReader>());
            qxapp::LightIndexer indexer({library,
                                         reader,
                                         std::make_shared<qxbench::InstantEmbedder>(),
                                         nullptr,
                                         [](std::chrono::milliseconds) {},
                                         {}});
            indexer.configure({(mixed.root / "files").string()}, nullptr, nullptr);
            indexer.start();
            while (!indexer.isIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }  // the helpers end here, so their CPU time is counted
        state.PauseTiming();
        cpu += cpuSeconds() - cpuBefore;
        indexed = int(*library->countWithStatus(qx::FileRecord::Status::indexed));
        state.ResumeTiming();
    }
    const double files = double(mixed.count) * double(state.iterations());
    state.counters["files"] = double(indexed);
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["cpu_s/file"] = cpu / files;
}
BENCHMARK(BM_LightIndexMixedFolder)->Arg(0)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

struct LimitSamples {
    qxtest::TempFolder folder;
    const fs::path root = folder.path();
    fs::path hostile, normal;
    LimitSamples() {
        std::string nested;
        for (int i = 0; i < 2'000'000; ++i) nested += "q\n";
        hostile = root / "annidato.pdf";
        std::ofstream(hostile, std::ios::binary) << qxtest::onePagePdf(nested);
        normal = root / "normale.pdf";
        std::ofstream(normal, std::ios::binary) << qxbench::invoiceTextPdf(3, 1);
    }
};

LimitSamples& limitSamples() {
    static LimitSamples shared;
    return shared;
}

// The hostile PDF in one helper under the default limits (1 GiB, 10 s of CPU, 30 s wall):
// the time until its unreadable answer, and the CPU it cost, replacement included.
void BM_HostilePdfInAHelper(benchmark::State& state) {
    auto helper = qx::ReaderPool::findHelper();
    if (!helper) return state.SkipWithError("quillmere-reader not found");
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        {
            qx::ReaderPool pool(qx::FileInspector(4000, 768, true), 1, *helper);
            auto result = pool.inspect(limitSamples().hostile);
            if (!result || !result->text.empty()) state.SkipWithError("the hostile file gave text");
            state.counters["replaced"] = pool.replacements();
        }
        cpu += cpuSeconds() - before;
    }
    state.counters["cpu_s"] = cpu / double(state.iterations());
}
BENCHMARK(BM_HostilePdfInAHelper)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A normal text PDF: state.range(0) 1 reads it in a helper (kept between files), 0 in process.
void BM_NormalPdf(benchmark::State& state) {
    auto helper = qx::ReaderPool::findHelper();
    if (!helper) return state.SkipWithError("quillmere-reader not found");
    const qx::FileInspector reader(4000, 768, true);
    qx::ReaderPool pool(reader, 1, *helper);
    (void)pool.inspect(limitSamples().normal);  // the helper starts outside the timing
    for (auto _ : state)
        benchmark::DoNotOptimize(state.range(0) ? pool.inspect(limitSamples().normal)
                                                : reader.inspect(limitSamples().normal));
}
BENCHMARK(BM_NormalPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#ifdef QX_READER_HELPER
    ::setenv("QUILLMERE_READER", QX_READER_HELPER, 0);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
