// The three on-device services the pipeline and the light indexer lean on, each behind a small
// interface so tests run the whole road with fakes (and a crash of a model never needs a model
// to reproduce). The app model hands in adapters over FileInspector, Describer and Embedder.
//
// Implementations must be thread-safe: the pipeline, the light indexer and search call them
// from their own threads. Every failure is a value; nothing throws.
#pragma once

#include "QXCore/Error.h"
#include "QXCore/FileCard.h"
#include "QXCore/Vocabulary.h"
#include "QXReader/Inspection.h"

#include <optional>
#include <string>
#include <vector>

namespace qxapp {

// Reads a file without a model (FileInspector with the caller's limits).
class FileReader {
public:
    virtual ~FileReader() = default;
    // Fails when the file cannot be read; the error text is what a failed record shows.
    virtual qx::Result<qx::Inspection> inspect(const std::string& path) = 0;
    // A cloud file whose content is not on the computer (never on Linux).
    virtual bool isOnlineOnly(const std::string& /*path*/) { return false; }
    // How many files inspect() reads at once when called from that many threads.
    virtual int parallelReads() const { return 1; }
};

// The vision-language model: one file in, its card out.
class FileDescriber {
public:
    virtual ~FileDescriber() = default;
    virtual qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection& inspection,
                                              qx::NamingLanguage language) = 0;
    // Drops the loaded model unless it is busy.
    virtual void unload() = 0;
};

// The embedding model: 256 floats per text, image or query.
class FileEmbedder {
public:
    virtual ~FileEmbedder() = default;
    virtual qx::Result<std::vector<float>> embedDocument(const std::string& text,
                                                         const std::optional<std::string>& title) = 0;
    // Untitled texts together: one result per text, in order, each what embedDocument gives it.
    virtual std::vector<qx::Result<std::vector<float>>> embedDocuments(const std::vector<std::string>& texts) {
        std::vector<qx::Result<std::vector<float>>> out;
        out.reserve(texts.size());
        for (const std::string& text : texts) out.push_back(embedDocument(text, std::nullopt));
        return out;
    }
    // A picture as the reader helper decoded it (Inspection::image): no file is decoded here.
    virtual qx::Result<std::vector<float>> embedImage(const qx::RgbImage& pixels) = 0;
    virtual qx::Result<std::vector<float>> embedQuery(const std::string& text) = 0;
    // Drops the image model when idle; the text model stays.
    virtual void releaseImages() = 0;
    virtual void unload() = 0;
    // Hands cached runtime buffers back to the system.
    virtual void trimMemory() {}
};

}  // namespace qxapp
