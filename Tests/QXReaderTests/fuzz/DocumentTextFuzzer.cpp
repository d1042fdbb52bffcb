// DOCX and ODT containers and their XML from untrusted files: any bytes give a capped text or nothing.
#include "QXReader/DocumentText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    qx::DocumentLimits limits;
    limits.maxXmlBytes = 1 << 20;
    limits.maxOutputBytes = 1 << 16;
    auto docx = qx::docxText(input, limits);
    auto odt = qx::odtText(input, limits);
    // The same bytes as the documents' XML, where most of the reading happens.
    auto docxXml = qx::docxXmlText(std::string(input), limits);
    auto odtXml = qx::odtXmlText(std::string(input), limits);
    for (const auto* text : {&docx, &odt, &docxXml, &odtXml}) {
        if (*text && (*text)->size() > limits.maxOutputBytes) __builtin_trap();
    }
    return 0;
}
