// Bytes from a reader helper that died half-way, or any bytes at all: decoding an inspection or
// a set of pictures never reads past them nor allocates more than they hold, and whatever
// decodes encodes back to the same bytes.
#include "QXReader/InspectionCoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = qx::decodeInspection(bytes);
    if (decoded && qx::encodeInspection(*decoded) != bytes) std::abort();
    auto pictures = qx::decodePictures(bytes);
    if (pictures && qx::encodePictures(*pictures) != bytes) std::abort();
    return 0;
}
