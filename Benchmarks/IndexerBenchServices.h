// Services for benchmarks of the light indexer: the real file reader in this process, one file
// at a time, and an embedder that answers at once, so the figures are the indexer's and the
// reader's own work.
#pragma once

#include "QXReader/FileInspector.h"
#include "QuillmereApp/Model/AppServices.h"

#include <optional>
#include <string>
#include <vector>

namespace qxbench {

// FileInspector with the light indexer's limits, never in a helper process.
class InProcessReader final : public qxapp::FileReader {
public:
    qx::Result<qx::Inspection> inspect(const std::string& path) override { return inspector.inspect(path); }
    qx::FileInspector inspector{4000, 512, true};
};

// The same 256 floats for every text, image and query.
class InstantEmbedder final : public qxapp::FileEmbedder {
public:
    qx::Result<std::vector<float>> embedDocument(const std::string&, const std::optional<std::string>&) override {
        return vector();
    }
    qx::Result<std::vector<float>> embedImage(const qx::RgbImage&) override { return vector(); }
    qx::Result<std::vector<float>> embedQuery(const std::string&) override { return vector(); }
    void releaseImages() override {}
    void unload() override {}
    qx::Status load() override { return {}; }

private:
    static std::vector<float> vector() { return std::vector<float>(256, 0.1f); }
};

}  // namespace qxbench
