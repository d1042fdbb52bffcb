// File names are arbitrary bytes: the parser must never crash on them.
#include "QXReader/NameDateParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    (void)qx::NameDateParser::date(std::string_view(reinterpret_cast<const char*>(data), size), "Europe/Rome");
    return 0;
}
