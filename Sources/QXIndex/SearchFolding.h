// What the search engine matches a record by, folded once when the record is stored (the
// library keeps it beside the row) instead of on every start: folding every text with ICU was
// most of what loading the search cache cost. Internal to QXIndex.
//
//   qx::SearchFolding folded = qx::SearchFolding::of(record);
//   folded.words;        // Slug of name, sender and details
//
// A change to how any of these is computed must raise `version`: rows folded by an older
// version are folded again when the cache is next loaded, and written back.
#pragma once

#include "QXIndex/FileRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

struct SearchFolding {
    static constexpr int64_t version = 1;
    static constexpr size_t shownTextLength = 3000;  // characters of its text a hit shows

    std::string words;     // Slug of name, sender and details: what free words are matched against
    std::string mentions;  // Slug of summary, details, name and the text's head: country and city mentions
    std::string source;    // Slug of the sender
    std::string placeKey;  // city key of the place's slug
    bool money = false;    // a document whose name or text's head names a payment
    // Bytes of the text a hit shows: its first shownTextLength characters.
    int64_t shownTextBytes = 0;

    static SearchFolding of(const FileRecord& record);
    bool operator==(const SearchFolding&) const = default;
};

}  // namespace qx
