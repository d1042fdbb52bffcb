// An Inspection, or the pictures drawn of a file, as bytes and back, for the reader helper process to hand its result over a
// pipe. Texts travel as raw bytes (a path need not be UTF-8).
//
//   std::string bytes = qx::encodeInspection(inspection);
//   std::optional<qx::Inspection> back = qx::decodeInspection(bytes);   // nothing when malformed
//
// Free functions over values: thread-safe. decodeInspection checks every length against the
// input, so bytes from a helper that died half-way are refused, never over-read.
#pragma once

#include "QXReader/Inspection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

std::string encodeInspection(const Inspection& inspection);
std::optional<Inspection> decodeInspection(std::string_view bytes);

std::string encodePictures(const std::vector<RgbImage>& pictures);
std::optional<std::vector<RgbImage>> decodePictures(std::string_view bytes);

}  // namespace qx
