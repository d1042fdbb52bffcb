// Bicubic redraw of 8-bit RGB images for the vision towers: cubic convolution with a = −0.5,
// the support widened when shrinking so every source pixel counts, rounded back to 8 bits.
//
//   RgbImage small = resizeRgb(image, 448, 448);
//
// A same-sized image comes back as it is; an invalid one becomes a black image of the asked
// size; a side ≤ 0 gives an empty image. Pure; thread-safe.
#pragma once

#include "QXCore/RgbImage.h"

namespace qx::runtime {

RgbImage resizeRgb(const RgbImage& image, int width, int height);

}  // namespace qx::runtime
