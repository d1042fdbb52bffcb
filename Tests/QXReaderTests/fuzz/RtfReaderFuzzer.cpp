// RTF from untrusted files: any bytes must give a bounded text or nothing, never a crash.
#include "QXReader/RtfReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto text = qx::RtfReader::plainText(input, 1 << 16);
    if (text && text->size() > (1 << 16)) __builtin_trap();
    // Also with the header forced, so the fuzzer explores the reader and not only the check.
    std::string forced = "{\\rtf1 " + std::string(input);
    (void)qx::RtfReader::plainText(forced, 1 << 16);
    return 0;
}
