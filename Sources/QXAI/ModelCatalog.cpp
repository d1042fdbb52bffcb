#include "QXAI/ModelCatalog.h"

#include <array>
#include <cstdlib>

namespace qx {

std::filesystem::path ModelSpec::directory() const {
    return ModelCatalog::rootDirectory() / ModelCatalog::folderName(repo);
}

bool ModelSpec::isInstalled() const {
    std::error_code ec;
    // Existence alone: a folder named ".complete" counts as the marker too.
    return std::filesystem::exists(directory() / ".complete", ec);
}

namespace ModelCatalog {

std::span<const ModelSpec> all() {
    static const std::array<ModelSpec, 2> specs{describer, embedder};
    return specs;
}

std::filesystem::path rootDirectory() {
    std::filesystem::path data;
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        data = std::filesystem::path(home) / ".local" / "share";
    } else {
        data = std::filesystem::temp_directory_path();
    }
    return data / "Quillmere" / "Models";
}

std::string folderName(const std::string& repo) {
    std::string out;
    out.reserve(repo.size() + 4);
    for (char c : repo) {
        if (c == '/')
            out += "--";
        else
            out += c;
    }
    return out;
}

}  // namespace ModelCatalog
}  // namespace qx
