#include "Fixtures.h"
#include "QXReader/ScanPage.h"
#include "QXReader/TextRecognizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using qx::RgbImage;
using qx::ScanPage::Box;

RgbImage page(int width, int height, uint8_t grey) {
    return RgbImage{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, grey)};
}

void paint(RgbImage& image, int x0, int y0, int width, int height, uint8_t grey) {
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x)
            for (int c = 0; c < 3; ++c) image.pixels[(static_cast<size_t>(y) * image.width + x) * 3 + c] = grey;
}

TEST(ScanPage, ContentBoxFindsTheCardOnAScannedPage) {
    // An off-white page with a grey card, a speck of dust and the lid's shadow along one edge.
    RgbImage scan = page(1000, 1400, 240);
    paint(scan, 100, 200, 300, 190, 150);
    paint(scan, 900, 1300, 2, 2, 0);  // dust: too small to be content
    paint(scan, 0, 0, 5, 1400, 20);   // shadow in the outermost band
    const Box box = qx::ScanPage::contentBox(scan);
    const int room = 1000 * 2 / 100 + 4;
    EXPECT_EQ(box, (Box{100 - room, 200 - room, 300 + 2 * room, 190 + 2 * room}));
    const RgbImage cut = qx::ScanPage::trimmed(scan);
    EXPECT_EQ(cut.width, box.width);
    EXPECT_EQ(cut.height, box.height);
    EXPECT_EQ(cut.pixels[(static_cast<size_t>(room) * cut.width + room) * 3], 150);  // the card's corner

    // Pages with nothing on them, or filled to the edges, stay whole.
    EXPECT_EQ(qx::ScanPage::contentBox(page(500, 700, 255)), (Box{0, 0, 500, 700}));
    RgbImage full = page(500, 700, 255);
    paint(full, 10, 10, 480, 680, 0);
    EXPECT_EQ(qx::ScanPage::contentBox(full), (Box{0, 0, 500, 700}));
    EXPECT_EQ(qx::ScanPage::contentBox(RgbImage{}), (Box{0, 0, 0, 0}));
}

TEST(ScanPage, TurnsClockwiseByQuarters) {
    // 3 x 2 with distinct pixels: a quarter turn clockwise puts the bottom-left pixel top-left.
    RgbImage image{3, 2, {}};
    for (uint8_t i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {i, i, i});
    auto greys = [](const RgbImage& picture) {
        std::vector<int> out;
        for (size_t i = 0; i < picture.pixels.size(); i += 3) out.push_back(picture.pixels[i]);
        return out;
    };
    const RgbImage quarter = qx::ScanPage::turned(image, 1);
    EXPECT_EQ(quarter.width, 2);
    EXPECT_EQ(quarter.height, 3);
    EXPECT_EQ(greys(quarter), (std::vector<int>{3, 0, 4, 1, 5, 2}));
    EXPECT_EQ(greys(qx::ScanPage::turned(image, 2)), (std::vector<int>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(greys(qx::ScanPage::turned(image, 3)), (std::vector<int>{2, 5, 1, 4, 0, 3}));
    EXPECT_EQ(qx::ScanPage::turned(image, -1), qx::ScanPage::turned(image, 3));
    EXPECT_EQ(qx::ScanPage::turned(image, 4), image);
}

TEST(TextRecognizer, TesseractStartsNoThreadsOfItsOwn) {
    if (std::getenv("OMP_THREAD_LIMIT")) GTEST_SKIP() << "the environment sets the limit";
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    const RgbImage text = qxtest::textImage("Contratto di locazione\nCanone mensile 750 euro\nScadenza 2025", 150);
    ASSERT_TRUE(qx::TextRecognizer::available());
    const auto before = threads();
    qx::TextRecognizer::recognize(text);
    EXPECT_EQ(threads(), before);  // OpenMP keeps the threads of a team alive once started
}

}  // namespace
