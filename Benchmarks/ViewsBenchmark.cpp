// The shared views' drawing and thumbnail costs, offscreen, on files made in a temporary
// folder (a temporary XDG cache too, so the machine's own thumbnails play no part):
//   - a column of 40 result tiles (FilePreviewTile, 48 px) whose thumbnails are already in
//     memory, drawn as one frame (target: under 8 ms a frame), as widgets and as a delegate
//     would draw them;
//   - the same column of plain FileTiles, for comparison;
//   - the thumbnail of a 12-megapixel JPEG made off the event loop: the time until the
//     picture arrives, and how long the asking call held the event loop.
#include "QuillmereApp/Design/Controls/FileTile.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/FilePreviewTile.h"
#include "QuillmereApp/Shared/ThumbnailCache.h"

#include "Support/TempFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qxapp::ThumbnailCache;

struct Samples {
    qxtest::TempFolder folder;
    const fs::path root = folder.path();
    std::vector<QString> pictures;
    QString bigJpeg;

    Samples() {
        fs::create_directories(root / "cache");
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        for (int i = 0; i < 40; ++i) {
            QImage image(640, 480, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 9, 160, 220));
            const QString path = QString::fromStdString((root / ("foto-" + std::to_string(i) + ".jpg")).string());
            image.save(path, "JPG", 85);
            pictures.push_back(path);
        }
        // 4000 × 3000 of gradients and noise, so the encoder cannot shrink it to nothing.
        QImage big(4000, 3000, QImage::Format_RGB32);
        std::mt19937 noise(7);
        for (int y = 0; y < big.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(big.scanLine(y));
            for (int x = 0; x < big.width(); ++x)
                row[x] = qRgb((x / 16) & 0xFF, (y / 12) & 0xFF, int(noise() & 0x3F) + ((x + y) / 32 & 0x7F));
        }
        bigJpeg = QString::fromStdString((root / "dodici-megapixel.jpg").string());
        big.save(bigJpeg, "JPG", 90);
    }
};

Samples& samples() {
    static Samples made;
    return made;
}

qx::FileRecord photo(const QString& path) {
    return qx::FileRecord::make(path.toStdString(), "", qx::FileRecord::Status::indexed, qx::FileKind::photo,
                                qx::FileCategory::photos);
}

// Shows `tiles` in a column 8 px apart, lets `ready` wait for what they need (it returns false
// when that did not come), then times one frame of the whole column a loop.
void drawColumn(benchmark::State& state, const std::vector<QWidget*>& tiles, const std::function<bool()>& ready) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setSpacing(8);
    for (QWidget* tile : tiles) layout->addWidget(tile);
    column.show();
    if (ready && !ready()) state.SkipWithError("thumbnails did not arrive");
    QApplication::processEvents();
    QImage frame(column.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        frame.fill(qxapp::Palette::surface());
        column.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_PreviewTileColumnWithCachedThumbnails(benchmark::State& state) {
    std::vector<QWidget*> tiles;
    for (const QString& path : samples().pictures) tiles.push_back(new qxapp::FilePreviewTile(photo(path)));
    drawColumn(state, tiles, [] { return ThumbnailCache::shared().waitForIdle(); });
    state.counters["tiles"] = double(samples().pictures.size());
}
BENCHMARK(BM_PreviewTileColumnWithCachedThumbnails)->Unit(benchmark::kMillisecond);

// The same 40 tiles drawn by the static paint() a list delegate uses, which draws each tile
// from its picture every time (no drawn-tile cache).
void BM_PreviewTilePaintForDelegates(benchmark::State& state) {
    std::vector<std::pair<qx::FileRecord, std::optional<QImage>>> rows;
    for (const QString& path : samples().pictures) {
        const auto cached = ThumbnailCache::shared().peek(path, QSizeF(96, 96));
        rows.emplace_back(photo(path), cached ? std::optional<QImage>(cached->image) : std::nullopt);
    }
    QImage frame(60, 40 * 56, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        frame.fill(qxapp::Palette::surface());
        QPainter painter(&frame);
        for (size_t i = 0; i < rows.size(); ++i)
            qxapp::FilePreviewTile::paint(painter, QRectF(4, 4 + 56.0 * double(i), 48, 48), rows[i].first,
                                          rows[i].second);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_PreviewTilePaintForDelegates)->Unit(benchmark::kMillisecond);

void BM_FileTileColumn(benchmark::State& state) {
    std::vector<QWidget*> tiles;
    for (int i = 0; i < 40; ++i)
        tiles.push_back(new qxapp::FileTile(qx::FileCategory(i % 5), QStringLiteral("pdf"), 48));
    drawColumn(state, tiles, {});
}
BENCHMARK(BM_FileTileColumn)->Unit(benchmark::kMillisecond);

void BM_TwelveMegapixelJpegThumbnail(benchmark::State& state) {
    const QString path = samples().bigJpeg;
    double heldMs = 0;
    int icons = 0;
    for (auto _ : state) {
        ThumbnailCache::shared().clear();
        bool done = false;
        QElapsedTimer held;
        held.start();
        ThumbnailCache::shared().request(path, QSizeF(210, 250), &ThumbnailCache::shared(),
                                         [&](const qxapp::Thumbnail& t) {
                                             icons += t.isIcon;
                                             done = true;
                                         });
        heldMs += held.nsecsElapsed() / 1e6;
        while (!done) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
    }
    state.counters["event_loop_held_ms"] = benchmark::Counter(heldMs, benchmark::Counter::kAvgIterations);
    if (icons > 0) state.SkipWithError("the JPEG gave the icon, not a picture");
}
BENCHMARK(BM_TwelveMegapixelJpegThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef QX_READER_HELPER
    setenv("QUILLMERE_READER", QX_READER_HELPER, 0);
#endif
    QApplication app(argc, argv);
    qxapp::Typography::registerBrandFont();
    qxapp::Palette::setScheme(qxapp::ColorScheme::light);
    samples();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
