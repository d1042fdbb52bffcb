// Shared fixtures: a temporary folder that also serves as HOME and XDG_DATA_HOME, and record
// builders.
#pragma once

#include "QXIndex/FileRecord.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qx::testing {

// Changes the environment of the whole process, so create it before the code under test reads
// either variable.
class TempHome {
public:
    TempHome() {
        // A writable array, since mkdtemp replaces the X's in place with a unique suffix.
        char pattern[] = "/tmp/qxindex-test-XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("HOME", root_.c_str(), 1);
        // Only names the folder; nothing creates it here.
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    ~TempHome() {
        // The overload with an error code reports a failed removal without throwing, which matters
        // in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

inline Date instant(int64_t secondsSinceEpoch) { return Date(std::chrono::seconds(secondsSinceEpoch)); }

inline FileRecord sampleFile(const std::string& path) {
    FileRecord r = FileRecord::make(path, path.substr(path.rfind('/') + 1), FileRecord::Status::proposed,
                                    FileKind::document, FileCategory::documents);
    r.details = "dettagli";
    r.summary = "riassunto";
    r.fileDate = instant(1700000000);
    r.addedDate = instant(1700000100);
    return r;
}

}  // namespace qx::testing
