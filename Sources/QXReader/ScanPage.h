// Prepares a scanned page for text recognition: a card or receipt laid on a flatbed fills a
// small part of a page whose blank margins give the recogniser nothing to read, and it may lie
// on its side or upside down.
//
//   qx::RgbImage card = qx::ScanPage::trimmed(page);      // the content with a little room
//   qx::RgbImage upright = qx::ScanPage::turned(card, 2);  // half a turn
//
// Pure functions of their input; any thread may call them.
#pragma once

#include "QXCore/RgbImage.h"

namespace qx::ScanPage {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Box&) const = default;
};

// The part of the page that differs from its margin colour (the median of the page's outer
// frame), grown by a little room and kept inside the page. The whole page when nothing stands
// out or the content already fills nearly all of it. Specks of dust (rows or columns with only
// a few differing pixels) and the outermost band, where scanner lids cast shadows, are ignored.
Box contentBox(const RgbImage& page);

// The page cut to contentBox().
RgbImage trimmed(const RgbImage& page);

// The picture turned clockwise by `quarterTurns` quarter turns (any integer).
RgbImage turned(const RgbImage& picture, int quarterTurns);

}  // namespace qx::ScanPage
