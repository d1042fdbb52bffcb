// Records and dates for the index tests.
#pragma once

#include "QXIndex/FileRecord.h"

#include <string>

namespace qxtest {

// Takes whole seconds since the Unix epoch, so the dates in the tests don't depend on the
// machine's time zone or clock.
inline qx::Instant instant(int64_t secondsSinceEpoch) {
    return qx::Instant(std::chrono::seconds(secondsSinceEpoch));
}

inline qx::FileRecord sampleFile(const std::string& path) {
    // The name is what follows the last slash; without a slash rfind gives npos, and npos + 1
    // wraps to 0, so the whole path becomes the name.
    qx::FileRecord r = qx::FileRecord::make(path, path.substr(path.rfind('/') + 1), qx::FileRecord::Status::proposed,
                                            qx::FileKind::document, qx::FileCategory::documents);
    r.details = "dettagli";
    r.summary = "riassunto";
    r.fileDate = instant(1700000000);
    r.addedDate = instant(1700000100);
    return r;
}

}  // namespace qxtest
