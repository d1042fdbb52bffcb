// Thumbnails: the freedesktop cache when fresh, our own rendering otherwise, the file-type
// icon when neither works; hostile files never block the event loop; the cache stays bounded.
#include "Support/AppTestEnvironment.h"
#include "Support/ViewImage.h"

#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"
#include "QuillmereApp/Shared/FilePreviewTile.h"
#include "QuillmereApp/Shared/FileThumbnail.h"
#include "QuillmereApp/Shared/ThumbnailCache.h"
#include "QuillmereApp/Shared/ThumbnailRenderer.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include <filesystem>
#include <fstream>

namespace qxapp {
namespace {

namespace fs = std::filesystem;
using qxtest::spinUntil;

// Tests ThumbnailCache, ThumbnailRenderer and the two widgets that show their pictures, using real
// files made in the temporary home. The first helpers build PNG bytes by hand, for a shared
// thumbnail with chosen text keys and for a header without a picture. Most tests go through ask(),
// which sends a request to the shared cache and runs the event loop until the answer arrives. The
// cache outlives a single test, so SetUp() clears it and render counts are compared with a value
// taken earlier in the same test.
std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG chunk: length, type and data, and the CRC of type and data.
std::string pngChunk(const std::string& typeAndData) {
    uint32_t crc = 0xFFFFFFFFu;
    // The loop variable must be unsigned: a plain char of 0x80 or more could be sign-extended and
    // would then flip the upper 24 bits of the CRC as well.
    for (unsigned char c : typeAndData) {
        crc ^= c;
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // applied only when the bit about to be shifted out is 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // A PNG length counts the data alone, so the four type letters are taken off; the input must
    // hold at least those four. IHDR with 4 + 4 + 5 data bytes is 17 long and gives 13. The CRC
    // starts as all ones and is inverted here, as PNG requires.
    return be32(uint32_t(typeAndData.size() - 4)) + typeAndData + be32(~crc);
}

// A PNG header that claims 60000 × 60000 pixels and holds nothing else.
std::string giantPngHeader() {
    // The explicit lengths 8 and 5 matter for binary text: without the 5, the string would end at
    // the first zero byte. At four bytes a pixel, the claimed size would need 14.4 GB, so a
    // decoder that trusts the header would try to allocate that much.
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           pngChunk(std::string("IHDR") + be32(60000) + be32(60000) + std::string("\x08\x02\x00\x00\x00", 5));
}

// Saves `image` as a thumbnailer does: tEXt chunks with keys such as "Thumb::MTime" right
// after the header (Qt's own writer cannot write keys with colons).
void writeThumbnail(const QString& file, const QImage& image,
                    const std::vector<std::pair<std::string, std::string>>& texts) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed ASSERT returns from this helper only, which is also why it returns void; the
    // calling test goes on.
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const std::string bytes = png.toStdString();
    // The chunk takes 4 bytes of length, 4 of type, 13 of data and 4 of CRC, so the cut falls at
    // byte 33. IHDR must stay the first chunk, hence the texts go in behind it.
    const size_t afterHeader = 8 + 25;  // signature, then the 13-byte IHDR chunk
    std::string out = bytes.substr(0, afterHeader);
    // A zero byte separates key and value in a tEXt chunk. It is built with a count because a "\0"
    // literal would append nothing.
    for (const auto& [key, value] : texts) out += pngChunk("tEXt" + key + std::string(1, '\0') + value);
    out += bytes.substr(afterHeader);
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // helper returns.
    std::ofstream(file.toStdString(), std::ios::binary) << out;
}

class Thumbnails : public qxtest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ThumbnailCache::shared().clear();
    }

    // Writes a picture of one flat colour, so a single pixel tells later which file a thumbnail
    // came from. The suffix of `name` chooses the format, and missing folders are created.
    QString picture(const std::string& name, QColor color, QSize size = {300, 200}) {
        const std::string path = inHome("Immagini/" + name);
        fs::create_directories(fs::path(path).parent_path());
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return QString::fromStdString(path);
    }

    // Asks for a thumbnail and waits for the answer; the answer never comes inside the call.
    Thumbnail ask(const QString& path, QSizeF size = {48, 48}) {
        std::optional<Thumbnail> got;
        // The callback stores its answer in a local, and the check right after the call comes
        // before any event is processed, so an answer given synchronously is caught there.
        ThumbnailCache::shared().request(path, size, &ThumbnailCache::shared(), [&](const Thumbnail& t) { got = t; });
        EXPECT_FALSE(got) << "answered inside the call";
        EXPECT_TRUE(spinUntil([&] { return got.has_value(); }, std::chrono::seconds(20))) << path.toStdString();
        // After a timeout the caller gets a default Thumbnail, so its own checks still run and
        // report.
        return got.value_or(Thumbnail{});
    }

    // Samples far from borders and rounded corners; 128 × 85 gives the pixel (64, 42). The image
    // must not be empty.
    static QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }
};

TEST_F(Thumbnails, KeysNameThePathTheTimeAndTheWholeSize) {
    // The time is part of the key, so a changed file misses its old entry without being
    // invalidated. Sizes are cut, not rounded (95.7 becomes 95), and whole times keep one decimal
    // (600 becomes 600.0).
    EXPECT_EQ(ThumbnailCache::key(QStringLiteral("/Users/utente/Documenti/fattura.pdf"), 600.25, {96, 96}),
              QStringLiteral("/Users/utente/Documenti/fattura.pdf#600.25#96x96"));
    EXPECT_EQ(ThumbnailCache::key(QStringLiteral("/a"), 600, {95.7, 95.7}), QStringLiteral("/a#600.0#95x95"));
    EXPECT_EQ(ThumbnailCache::key(QStringLiteral("/a"), 0, {48, 48}), QStringLiteral("/a#0.0#48x48"));
    EXPECT_EQ(ThumbnailCache::key(QStringLiteral("/a"), 1.0 / 3, {48, 48}),
              QStringLiteral("/a#0.3333333333333333#48x48"));
}

TEST_F(Thumbnails, AFreshFreedesktopThumbnailWinsAndAStaleOneIsIgnored) {
    const QString path = picture("blu.png", Qt::blue);
    const double modified = ThumbnailRenderer::modificationTime(path);
    const QString uri = ThumbnailRenderer::fileUris(path).first();
    EXPECT_TRUE(uri.startsWith(QStringLiteral("file:///")));
    const QString cached = ThumbnailRenderer::freedesktopPath(uri, QStringLiteral("normal"));
    EXPECT_TRUE(cached.startsWith(QString::fromStdString(inHome(".cache/thumbnails/normal/"))));
    fs::create_directories(fs::path(cached.toStdString()).parent_path());
    QImage red(128, 85, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The shared thumbnail is red while the file is blue, so the colour shows which source
    // answered. The time is written in whole seconds, with the fraction cut off.
    writeThumbnail(cached, red,
                   {{"Thumb::URI", uri.toStdString()}, {"Thumb::MTime", std::to_string(qint64(modified))}});

    Thumbnail fresh = ask(path);
    EXPECT_FALSE(fresh.isIcon);
    EXPECT_EQ(QColor(centre(fresh.image)), QColor(Qt::red));
    EXPECT_LE(fresh.image.width(), 48 * fresh.image.devicePixelRatio());

    // The file changes: the shared thumbnail is stale, our own rendering takes over.
    fs::last_write_time(path.toStdString(), fs::last_write_time(path.toStdString()) + std::chrono::seconds(5));
    // The new time changes the memory key too, so the red answer cannot come back from the cache.
    // Five seconds is well beyond what cutting to whole seconds could hide.
    Thumbnail redrawn = ask(path);
    EXPECT_FALSE(redrawn.isIcon);
    EXPECT_EQ(QColor(centre(redrawn.image)), QColor(Qt::blue));
}

TEST_F(Thumbnails, OwnRenderingIsCachedUntilTheFileChanges) {
    const QString path = picture("verde.jpg", Qt::green, {1200, 800});
    const int before = ThumbnailCache::shared().renders();
    Thumbnail first = ask(path, {96, 96});
    EXPECT_FALSE(first.isIcon);
    // The image is measured in device pixels; dividing by its ratio gives logical pixels. 1200 ×
    // 800 fitted into 96 × 96 is 96 × 64, which keeps the proportion of 1.5.
    const QSizeF logical = QSizeF(first.image.size()) / first.image.devicePixelRatio();
    EXPECT_LE(logical.width(), 96.5);
    EXPECT_NEAR(logical.width() / logical.height(), 1.5, 0.05) << "aspect kept";
    EXPECT_EQ(ThumbnailCache::shared().renders(), before + 1);

    ask(path, {96, 96});
    EXPECT_EQ(ThumbnailCache::shared().renders(), before + 1) << "an unchanged file comes from memory";
    // Both sides are cut to 96, so this size leads to the same key as the requests above.
    EXPECT_TRUE(ThumbnailCache::shared().peek(path, {96.4, 96.9})) << "fractions of a pixel share the entry";

    fs::last_write_time(path.toStdString(), fs::last_write_time(path.toStdString()) + std::chrono::seconds(5));
    ask(path, {96, 96});
    EXPECT_EQ(ThumbnailCache::shared().renders(), before + 2) << "a touched file is made again";
}

TEST_F(Thumbnails, MissingCorruptHugeAndSpecialFilesEndWithTheIcon) {
    const std::string folder = inHome("Strani");
    fs::create_directories(folder);
    std::ofstream(folder + "/rotta.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 questo non e' un jpeg";
    std::ofstream(folder + "/gigante.png", std::ios::binary) << giantPngHeader();
    // Sparse files: gigabytes of zeros, and a JPEG start followed by 300 MB of nothing.
    for (const auto& [name, start] : {std::pair{"enorme.jpg", ""}, std::pair{"lungo.jpg", "\xFF\xD8\xFF\xE0"}}) {
        std::ofstream sparse(folder + "/" + name, std::ios::binary);
        sparse << start;
        // `name` is a plain char pointer, so string_view is needed to compare the text rather than
        // the address. Writing one byte past the gap sets the file size: 3 GiB + 1 or 300 MiB + 1.
        // The offsets are 64-bit because 3 << 30 does not fit an int.
        sparse.seekp(std::string_view(name) == "enorme.jpg" ? 3LL << 30 : 300LL << 20);
        sparse.put('\0');
    }
    // Nothing ever opens the writing end, so an ordinary blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo((folder + "/tubo.png").c_str(), 0600), 0);
    fs::create_directories(folder + "/cartella.pdf");

    for (const char* name :
         {"manca.png", "rotta.jpg", "gigante.png", "enorme.jpg", "lungo.jpg", "tubo.png", "cartella.pdf"}) {
        const QString path = QString::fromStdString(folder + "/" + name);
        Thumbnail t = ask(path, {64, 64});
        EXPECT_TRUE(t.isIcon) << name;
        // The icon has its own fixed side, whatever size was asked for; here the request was 64 ×
        // 64.
        EXPECT_EQ(t.image.width(), int(ThumbnailCache::iconSide * t.image.devicePixelRatio())) << name;
        // None of these paths contains a #, so the two found are the separators, and even a
        // missing file or a folder gets a well-formed key.
        EXPECT_EQ(ThumbnailCache::key(path, ThumbnailRenderer::modificationTime(path), {64, 64}).count(u'#'), 2);
    }
    EXPECT_EQ(ThumbnailRenderer::modificationTime(QString::fromStdString(folder + "/manca.png")), 0.0);
    const int renders = ThumbnailCache::shared().renders();
    ask(QString::fromStdString(folder + "/rotta.jpg"), {64, 64});
    EXPECT_EQ(ThumbnailCache::shared().renders(), renders) << "a failure is remembered like a picture";
}

// The name is swapped between a picture and a pipe while thumbnails are made: the file is opened
// once without blocking and judged by what was opened, so no worker ever waits on the pipe.
TEST_F(Thumbnails, APictureSwappedForAPipeNeverHangsAWorker) {
    const QString path = picture("scambio.png", Qt::darkGreen);
    const std::string name = path.toStdString();
    const std::string pipe = name + ".tubo", file = name + ".file";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The copy is a separate file, so the picture's contents survive when its first name is
    // replaced.
    fs::copy_file(name, file);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Hard links keep both ready, so each rename puts one or the other in place at once.
        const std::string pipeLink = name + ".l1", fileLink = name + ".l2";
        // Each rename uses up the link just made, so the next round can create it again.
        // Alternating is essential: renaming between two links of the same file does nothing and
        // would leave the temporary name behind.
        while (!done) {
            ::link(pipe.c_str(), pipeLink.c_str());
            ::rename(pipeLink.c_str(), name.c_str());
            ::link(file.c_str(), fileLink.c_str());
            ::rename(fileLink.c_str(), name.c_str());
        }
    });
    auto made = std::async(std::launch::async, [&] {
        int pictures = 0;
        for (int i = 0; i < 150; ++i) {
            // The pipe may be in place at any given turn, so an empty result is allowed and the
            // count is not checked.
            if (ThumbnailRenderer::render(path, {48, 48}).image) ++pictures;
            FilePreviewWindow::render(path, 200);
        }
        return pictures;
    });
    const bool finished = made.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The swapper is stopped and joined before the assertion, because leaving the test with a
    // joinable thread would end the program. It checks the flag only between rounds, and a round
    // ends with the picture's link in place.
    done = true;
    swapper.join();
    ASSERT_TRUE(finished) << "a worker hangs on the pipe";
    // Rethrows an exception from the worker, which waiting alone would not show.
    made.get();
    // How often the race lands on the picture depends on the machine's load; once it stays in
    // place, it is drawn again: no worker or helper was lost to the pipe.
    fs::rename(file, name);
    EXPECT_TRUE(ThumbnailRenderer::render(path, {40, 40}).image) << "the picture is drawn when it is in place";
}

TEST_F(Thumbnails, TheCacheKeepsWithinItsBytes) {
    ThumbnailCache::shared().setCapacityBytes(200 * 1024);
    for (int i = 0; i < 8; ++i) ask(picture("p" + std::to_string(i) + ".png", Qt::yellow), {96, 96});
    EXPECT_LE(ThumbnailCache::shared().usedBytes(), 200 * 1024);
    // Without this check, a cache that stored nothing would also pass the limit.
    EXPECT_GT(ThumbnailCache::shared().usedBytes(), 0);
    // The cache is shared by the whole program, so the small limit must not reach later tests. The
    // checks above are EXPECTs, so this line runs even when they fail.
    ThumbnailCache::shared().setCapacityBytes(ThumbnailCache::defaultCapacityBytes);
}

TEST_F(Thumbnails, AThumbnailViewShowsItsPlaceholderThenKeepsTheOldPictureUntilTheNewOne) {
    const QString blue = picture("a.png", Qt::blue);
    const QString red = picture("b.png", Qt::red);
    FileThumbnail view(blue, QSizeF(60, 80));
    EXPECT_EQ(view.size(), QSize(60, 80));
    EXPECT_FALSE(view.thumbnail()) << "a fresh view shows the placeholder";
    const QImage placeholder = qxtest::render(view);
    // Half-way down the left edge the fill is visible, while the corner pixel still shows the
    // surface behind it.
    EXPECT_TRUE(qxtest::near(placeholder.pixel(4, 40), Palette::fill()));
    EXPECT_TRUE(qxtest::near(placeholder.pixel(0, 0), Palette::surface())) << "rounded corners";
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.thumbnail().has_value(); }));
    EXPECT_EQ(QColor(centre(view.thumbnail()->image)), QColor(Qt::blue));

    view.setPath(red);
    ASSERT_TRUE(view.thumbnail());
    EXPECT_EQ(QColor(centre(view.thumbnail()->image)), QColor(Qt::blue)) << "the old picture stays meanwhile";
    // The condition reads the thumbnail on every turn, so it also relies on the view never being
    // without one during the change.
    ASSERT_TRUE(spinUntil([&] { return QColor(centre(view.thumbnail()->image)) == QColor(Qt::red); }));
}

// Only path and kind vary. The category is documents even for photos, which is why the badge test
// expects that colour.
qx::FileRecord fileRecord(const QString& path, qx::FileKind kind = qx::FileKind::document) {
    return qx::FileRecord::make(path.toStdString(), "", qx::FileRecord::Status::indexed, kind,
                                qx::FileCategory::documents);
}

TEST_F(Thumbnails, PreviewTilesAskOnlyWhenAPictureCanBeMade) {
    EXPECT_TRUE(FilePreviewTile::hasPreview(fileRecord(QStringLiteral("/x/raw.cr2"), qx::FileKind::photo)));
    EXPECT_TRUE(FilePreviewTile::hasPreview(fileRecord(QStringLiteral("/x/report.pdf"))));
    EXPECT_FALSE(FilePreviewTile::hasPreview(fileRecord(QStringLiteral("/x/lettera.docx"))));

    const int renders = ThumbnailCache::shared().renders();
    qxtest::writeFile(inHome("lettera.docx"));
    FilePreviewTile docx(fileRecord(QString::fromStdString(inHome("lettera.docx"))));
    EXPECT_EQ(docx.size(), QSize(50, 50)) << "48 and the badge's 2 px overhang";
    docx.show();
    qxtest::writeFile(inHome("rotto.pdf"), "%PDF-1.4 rotto");
    FilePreviewTile pdf(fileRecord(QString::fromStdString(inHome("rotto.pdf"))));
    pdf.show();
    // Waiting for the cache to settle first means that a request from the .docx tile would have
    // been counted as well.
    ThumbnailCache::shared().waitForIdle();
    EXPECT_EQ(ThumbnailCache::shared().renders(), renders + 1) << "the .docx never asked";
    EXPECT_FALSE(docx.picture());
    EXPECT_FALSE(pdf.picture()) << "the icon of a failed PDF keeps the FileTile";
    EXPECT_TRUE(ThumbnailCache::shared().peek(QString::fromStdString(inHome("rotto.pdf")), {96, 96}))
        << "a 48 px tile asks for 96 × 96";

    FilePreviewTile photo(fileRecord(picture("foto.png", Qt::magenta), qx::FileKind::photo));
    photo.show();
    ASSERT_TRUE(spinUntil([&] { return photo.picture().has_value(); }));
    const QImage drawn = qxtest::render(photo);
    // This pixel lies inside the 48-pixel square and away from the badge, which is sampled near
    // the lower right at (47, 47).
    EXPECT_EQ(QColor(drawn.pixel(24, 20)), QColor(Qt::magenta)) << "the picture fills the square";
    EXPECT_TRUE(qxtest::near(drawn.pixel(47, 47), Palette::family(qx::FileCategory::documents).base, 40))
        << "the extension badge sits on the corner";
    EXPECT_TRUE(qxtest::near(drawn.pixel(0, 0), Palette::surface(), 30)) << "rounded corners";
    Palette::setScheme(ColorScheme::dark);
    EXPECT_TRUE(
        qxtest::near(qxtest::render(photo).pixel(47, 47), Palette::family(qx::FileCategory::documents).base, 40))
        << "redrawn in the new scheme";
    // The scheme is global, so it is put back for the tests that follow.
    Palette::setScheme(ColorScheme::light);

    fs::create_directories(inHome("Progetti.pdf"));
    FilePreviewTile folder(fileRecord(QString::fromStdString(inHome("Progetti.pdf"))));
    folder.show();
    // No events run between show() and this check, so the icon cannot come from a queued answer.
    EXPECT_TRUE(folder.picture()) << "a folder shows its icon at once, whatever its name";
}

}  // namespace
}  // namespace qxapp
