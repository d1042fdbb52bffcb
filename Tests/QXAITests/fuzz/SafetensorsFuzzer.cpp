// Model files come from the network: the safetensors header check must refuse any malformed
// input without reading outside it, and every view it accepts must lie inside the data.
#include "QXAI/Runtime/Weights/SafeTensors.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = qx::runtime::parseSafetensors(data, size);
    if (!parsed) return 0;
    for (const auto& t : *parsed) {
        if (t.view.byteCount && (t.view.data < data || t.view.data + t.view.byteCount > data + size)) std::abort();
        if (t.view.byteCount) {
            volatile uint8_t first = t.view.data[0], last = t.view.data[t.view.byteCount - 1];
            (void)first;
            (void)last;
        }
    }
    return 0;
}
