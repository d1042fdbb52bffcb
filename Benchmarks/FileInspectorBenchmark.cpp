// The reader's costs on sample files it makes itself in a temporary folder:
//   - text PDFs of 1 to 5 pages, the pipeline's settings: files per second on one core
//     (target: 1,000 a minute across 16 cores, so at least ~63 a minute per core);
//   - a 12-megapixel JPEG with EXIF and GPS to thumbnail and facts (target: < 150 ms);
//   - text recognition of a 1440 x 900 screenshot (inspect, and the engine alone).
#include "QXReader/FileInspector.h"
#include "QXReader/TextRecognizer.h"

#include "BenchmarkImages.h"
#include "BenchmarkPdf.h"
#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Samples {
    qxtest::TempFolder folder;
    const fs::path root = folder.path();
    std::vector<fs::path> pdfs;
    fs::path jpeg;
    fs::path screenshot;

    Samples() {
        VIPS_INIT("qxreader-bench");
        makePdfs();
        makeJpeg();
        makeScreenshot();
    }

    void makePdfs() {
        for (int i = 0; i < 10; ++i) {
            auto path = root / ("documento-" + std::to_string(i) + ".pdf");
            std::ofstream(path, std::ios::binary) << qxbench::invoiceTextPdf(1 + i % 5, i);
            pdfs.push_back(path);
        }
    }

    void makeJpeg() {
        jpeg = root / "IMG_20240612_101010.jpg";
        qxbench::writeNoisePhoto(jpeg, 4000, 3000, 256, 0,
                                 {{"Exif.Image.Model", "Pixel 8"},
                                  {"Exif.Image.Orientation", "6"},
                                  {"Exif.Photo.DateTimeOriginal", "2024:06:12 10:10:10"},
                                  {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                  {"Exif.GPSInfo.GPSLatitude", "43/1 46/1 30/1"},
                                  {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                                  {"Exif.GPSInfo.GPSLongitude", "11/1 15/1 20/1"}});
    }

    // Screen-sized text: 14-pixel letters in paragraphs over a 1440 x 900 white canvas.
    void makeScreenshot() {
        screenshot = root / "Screenshot 2024-06-12 at 10.10.10.png";
        std::string text;
        const char* lines[] = {
            "Gentile cliente, la fattura n. 2024/0412 relativa al periodo aprile - maggio 2024 e' disponibile.",
            "Importo totale: 84,20 euro. Scadenza del pagamento: 30 giugno 2024. Codice cliente 55120934.",
            "Per domande sul contratto di fornitura di energia elettrica contatta il servizio clienti.",
            "Dettaglio consumi: fascia F1 120 kWh, fascia F2 95 kWh, fascia F3 210 kWh.",
        };
        for (int i = 0; i < 12; ++i) text += std::string(lines[i % 4]) + "\n";
        VipsImage* rgb = qxbench::textPicture(text, 1440, 900, 96);
        vips_image_write_to_file(rgb, screenshot.c_str(), nullptr);
        g_object_unref(rgb);
    }
};

Samples& samples() {
    static Samples shared;
    return shared;
}

void BM_TextPdf(benchmark::State& state) {
    const auto& files = samples().pdfs;
    const qx::FileInspector reader(4000, 768, true);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(reader.inspect(files[i++ % files.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jpeg12Megapixel(benchmark::State& state) {
    const qx::FileInspector reader(4000, 768, true);
    for (auto _ : state) {
        auto result = reader.inspect(samples().jpeg);
        if (!result || !result->image || !result->facts.place) state.SkipWithError("no thumbnail or place");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Jpeg12Megapixel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenshotInspect(benchmark::State& state) {
    const qx::FileInspector reader(4000, 768, true);
    size_t characters = 0;
    for (auto _ : state) {
        auto result = reader.inspect(samples().screenshot);
        characters = result ? result->text.size() : 0;
    }
    state.counters["text_bytes"] = static_cast<double>(characters);
}
BENCHMARK(BM_ScreenshotInspect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
