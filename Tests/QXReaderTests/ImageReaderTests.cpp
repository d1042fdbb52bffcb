/*
 * Checks how the image reader gathers facts from a file, renders it and shrinks pixels. Each file
 * test writes its own picture into a temporary folder, adds EXIF where needed, then reads it back,
 * so the encoders and the tag writer have to succeed before the reader is judged. Expected sizes
 * and brightness follow from the known shape of the marked picture. The shrinking test works on
 * pixels in memory alone.
 */
#include "QXReader/ImageReader.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using qx::ImageReader::read;
using qx::ImageReader::shrunk;

// Rendering works on an open file, as the reader helper holds it.
std::optional<qx::RgbImage> render(const std::filesystem::path& path, int side, bool enlarge) {
    // O_NONBLOCK keeps the open from waiting on something like a pipe. A file that cannot be
    // opened gives an empty result, the same as one that cannot be rendered.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The descriptor still belongs to this helper, so the result is held until it has been closed.
    auto out = qx::ImageReader::render(fd, side, enlarge);
    ::close(fd);
    return out;
}

TEST(ImageReader, SizeThumbnailAndMetadataOfAPhoto) {
    qxtest::TempFolder temp;
    const auto path = temp / "foto.jpg";
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(300, 200), path));
    // The two times differ on purpose, so the check below shows which tag was used.
    qxtest::setExif(path, {{"Exif.Image.Model", "Pixel 8"},
                           {"Exif.Image.DateTime", "2024:02:01 09:00:00"},
                           {"Exif.Photo.DateTimeOriginal", "2023:12:24 18:30:05"},
                           {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                           {"Exif.GPSInfo.GPSLatitude", "33/1 52/1 4/1"},
                           {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                           {"Exif.GPSInfo.GPSLongitude", "70/1 39/1 0/1"}});
    const auto facts = read(path, 90);
    EXPECT_EQ(facts.pixelSize, (qx::PixelSize{300, 200}));
    EXPECT_EQ(facts.camera, std::optional<std::string>("Pixel 8"));
    EXPECT_EQ(facts.captureText, std::optional<std::string>("2023:12:24 18:30:05"));  // original time first
    ASSERT_TRUE(facts.position);
    // 33 degrees, 52 minutes and 4 seconds south come to about -33.86778.
    EXPECT_NEAR(facts.position->latitude, -(33 + 52 / 60.0 + 4 / 3600.0), 1e-6);  // south is negative
    EXPECT_NEAR(facts.position->longitude, -(70 + 39 / 60.0), 1e-6);              // west is negative
    ASSERT_TRUE(facts.thumbnail);
    EXPECT_TRUE(facts.thumbnail->isValid());
    // The longer side is brought to 90 and the other follows: 200 * 90 / 300 = 60.
    EXPECT_EQ(facts.thumbnail->width, 90);
    EXPECT_EQ(facts.thumbnail->height, 60);
}

TEST(ImageReader, EmptyCameraAndUnreadableFilesGiveNothing) {
    qxtest::TempFolder temp;
    const auto path = temp / "senza-modello.jpg";
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(40, 30), path));
    // A model made of a single space must count as no camera at all.
    qxtest::setExif(path, {{"Exif.Image.Model", " "}});
    EXPECT_FALSE(read(path, 32).camera);
    EXPECT_FALSE(read(path, 32).position);

    // One file exists but holds no image data, the other does not exist. Both must give empty
    // facts, not an error.
    for (const auto& broken : {temp.write("rotta.png", std::string(300, '\x42')), temp / "assente.jpg"}) {
        const auto facts = read(broken, 32);
        EXPECT_FALSE(facts.thumbnail) << broken;
        EXPECT_FALSE(facts.pixelSize) << broken;
        EXPECT_FALSE(facts.captureText) << broken;
        EXPECT_FALSE(render(broken, 32, true)) << broken;
    }
}

TEST(ImageReader, RenderTurnsByTheOrientationTagAndEnlargesOnlyWhenAsked) {
    qxtest::TempFolder temp;
    const auto path = temp / "ruotata.jpg";
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(120, 60), path));
    qxtest::setExif(path, {{"Exif.Image.Orientation", "6"}});  // turn 90 degrees clockwise to show

    const auto asIs = render(path, 500, false);
    ASSERT_TRUE(asIs);
    // The quarter turn swaps 120x60 into 60x120. The limit of 500 leaves the size alone because
    // enlarging is off.
    EXPECT_EQ(asIs->width, 60);
    EXPECT_EQ(asIs->height, 120);
    // Turning clockwise moves the mark from top-left to top-right. The means are about 85 and 30,
    // so a margin of 40 leaves room for JPEG loss.
    EXPECT_GT(qxtest::quarterBrightness(*asIs, 1), qxtest::quarterBrightness(*asIs, 0) + 40);

    const auto enlarged = render(path, 480, true);
    ASSERT_TRUE(enlarged);
    // The longer side grows from 120 to 480, four times, so 60 becomes 240.
    EXPECT_EQ(enlarged->width, 240);
    EXPECT_EQ(enlarged->height, 480);
}

TEST(ImageReader, ShrunkAveragesEachBlock) {
    // Two 2x2 blocks side by side: black and white, and a flat 100.
    qx::RgbImage image{4, 2, std::vector<uint8_t>(4 * 2 * 3)};
    const uint8_t levels[2][4] = {{0, 255, 100, 100}, {255, 0, 100, 100}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) image.pixels[(y * 4 + x) * 3 + c] = levels[y][x];

    const auto half = shrunk(image, 2);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    // The first block averages (0 + 255 + 255 + 0) / 4 = 127.5, and the tolerance accepts rounding
    // either way. Picking a single pixel would give 0 or 255.
    EXPECT_NEAR(half.pixels[0], 127.5, 1);
    // Index 3 is the red byte of the second pixel, which comes from the flat block.
    EXPECT_EQ(half.pixels[3], 100);

    // Both sides are already under 10, so the pixels must come back unchanged.
    const auto same = shrunk(image, 10);
    EXPECT_EQ(same.width, 4);
    EXPECT_EQ(same.pixels, image.pixels);
}

}  // namespace
