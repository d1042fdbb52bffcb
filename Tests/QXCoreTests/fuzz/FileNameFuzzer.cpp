// Any bytes as a wanted file name or an existing name: the cleaned name is always one safe
// component, and the name judges never crash.
#include "QXCore/FileMover.h"
#include "QXCore/NameBuilder.h"
#include "QXCore/NameQuality.h"
#include "QXCore/Text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string name = qx::FileMover::sanitizedFileName(input);
    bool safe = !name.empty() && name.size() <= 240 && qx::text::isValidUtf8(name) && name.front() != '.' &&
                name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
    for (unsigned char c : name) safe = safe && c >= 0x20 && c != 0x7F;
    // Never blank-leading: trimming the front changes nothing.
    safe = safe && qx::text::trimmed(name + "x") == name + "x";
    if (!safe) std::abort();

    (void)qx::NameBuilder::versionMarkers(input);
    (void)qx::NameBuilder::cleanSource(input);
    (void)qx::NameQuality::isDescriptive(input);
    const std::string unique = qx::NameBuilder::uniqueName(name, [&](const std::string& n) { return n == name; });
    if (unique == name) std::abort();
    return 0;
}
