// Pictures made with libvips for the reading benchmarks: text as a screen or a scanner shows
// it, and camera-like photos with EXIF. The caller starts vips (VIPS_INIT) first.
#pragma once

#include <vips/vips.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <filesystem>
#include <map>
#include <string>

namespace qxbench {

// Black 10.5-point sans text on white, as 8-bit RGB, with 60 pixels of margin at the top and
// left; the caller unrefs the image.
inline VipsImage* textPicture(const std::string& text, int width, int height, int dpi) {
    VipsImage *mask = nullptr, *inverted = nullptr, *canvas = nullptr, *rgb = nullptr;
    vips_text(&mask, text.c_str(), "font", "sans 10.5", "dpi", dpi, "width", width - 120, nullptr);
    vips_invert(mask, &inverted, nullptr);
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    vips_embed(inverted, &canvas, 60, 60, width, height, "extend", VIPS_EXTEND_BACKGROUND, "background", white,
               nullptr);
    vips_area_unref(VIPS_AREA(white));
    VipsImage* three[3] = {canvas, canvas, canvas};
    vips_bandjoin(three, &rgb, 3, nullptr);
    for (VipsImage* image : {mask, inverted, canvas}) g_object_unref(image);
    return rgb;
}

// A grey Perlin-noise JPEG (quality 85), which compresses like a real photo, with the given
// EXIF tags in exiv2's text form; the same seed gives the same pixels.
inline void writeNoisePhoto(const std::filesystem::path& path, int width, int height, int cellSize, int seed,
                            const std::map<std::string, std::string>& exif) {
    VipsImage *noise = nullptr, *scaled = nullptr, *bands = nullptr, *cast = nullptr;
    vips_perlin(&noise, width, height, "cell_size", cellSize, "seed", seed, nullptr);
    vips_linear1(noise, &scaled, 100, 128, nullptr);
    VipsImage* three[3] = {scaled, scaled, scaled};
    vips_bandjoin(three, &bands, 3, nullptr);
    vips_cast_uchar(bands, &cast, nullptr);
    vips_image_write_to_file(cast, path.c_str(), "Q", 85, nullptr);
    for (VipsImage* image : {noise, scaled, bands, cast}) g_object_unref(image);
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    for (const auto& [key, value] : exif) image->exifData()[key] = value;
    image->writeMetadata();
}

}  // namespace qxbench
