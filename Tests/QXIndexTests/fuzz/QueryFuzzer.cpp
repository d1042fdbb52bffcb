// Any query text, as typed or pasted, must parse and search without an error or a crash.
#include "QXIndex/SearchEngine.h"

#include <cstdio>
#include <cstdlib>

namespace {

qx::SearchEngine& engine() {
    static qx::SearchEngine* shared = [] {
        // The lambda runs once, on the first call, so later inputs reuse one engine over thirty
        // records and pay no setup cost. Any setup failure aborts, because searches over a missing
        // or half-filled index would prove nothing.
        auto library = qx::Library::inMemory();
        if (!library) std::abort();
        const char* senders[] = {"Enel Energia", "Google", "Studio Verde"};
        const char* places[] = {"Siena", "Reggio Emilia", "Città di Castello"};
        for (int i = 0; i < 30; ++i) {
            qx::FileRecord r = qx::FileRecord::make("/fuzz/file" + std::to_string(i) + ".pdf", "file.pdf",
                                                    qx::FileRecord::Status::indexed, qx::FileKind::document,
                                                    qx::FileCategory::documents);
            r.source = senders[i % 3];
            r.place = places[i % 3];
            r.details = "fattura della luce di aprile";
            r.text = "testo letto dal documento";
            r.docDate = "2024-0" + std::to_string(i % 9 + 1);
            // All eight components share one value from 0 to 0.8; i = 7 gives 2 / 5 = 0.4.
            // Multiples of five give an all-zero vector, which has no direction to compare.
            std::vector<float> v(8, static_cast<float>(i % 5) / 5.0f);
            r.embedding = qx::FileRecord::encode(v);
            if (!(*library)->upsert(r)) std::abort();
        }
        auto* made = new qx::SearchEngine(*library, qx::Calendar::withTimeZone("Europe/Rome"));
        if (!made->reload()) std::abort();
        return made;
    }();
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A fixed clock keeps a failing input reproducible, as its parse can't shift with the day.
    const qx::Instant now = qx::Instant(std::chrono::seconds(1747300000));
    const qx::ParsedQuery query = engine().parse(text, now);
    if (query.original != text) std::abort();
    std::optional<std::vector<float>> vector;
    // The input's length picks the path: odd sizes also pass a vector, even sizes search by words
    // alone. Eight components match the stored embeddings.
    if (size % 2) vector = std::vector<float>(8, 0.5f);
    auto hits = engine().search(query, vector, {}, 30);
    if (!hits) {
        std::fprintf(stderr, "search failed: %s\n", hits.error().message.c_str());
        std::abort();
    }
    // Free words passed straight to the index, not through the interpreter.
    qx::ParsedQuery raw;
    raw.freeWords = {text};
    if (!engine().search(raw, std::nullopt, {}, 30)) std::abort();
    return 0;
}
