// Embedder: texts, images and search queries as 256-float unit vectors from the embedding
// model. It keeps two instances of the model: a text-only one, loaded once and kept for the
// life of the process, and an image-capable one, loaded by the first image and released by
// releaseImages()/unload() when no image embedding runs.
//
//   qx::Embedder embedder(qx::ModelCatalog::embedder);
//   auto doc = embedder.embedDocument(text, "Fattura Enel");   // first 2000 characters
//   auto docs = embedder.embedDocuments(texts);                 // the same vectors, one pass
//   auto q = embedder.embedQuery("la fattura Google di aprile"); // cached (200 queries)
//   auto img = embedder.embedImage(inspection.image);           // pixels from the reader helper
//   embedder.releaseImages();
//
// Every call is thread-safe and blocking. One mutex guards the fields and is never held while
// a model loads or embeds; concurrent callers of a load wait on one shared future.
#pragma once

#include "QXAI/ModelCatalog.h"
#include "QXAI/ModelRuntime.h"
#include "QXAI/SharedLoad.h"
#include "QXCore/RgbImage.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class Embedder {
public:
    static constexpr int dimensions = 256;
    static constexpr size_t documentCharacters = 2000;
    static constexpr int imageSide = 448;
    static constexpr size_t queryCacheSize = 200;

    explicit Embedder(ModelSpec spec, std::shared_ptr<ModelRuntime> runtime = ModelRuntime::cpu());
    Embedder(const Embedder&) = delete;
    Embedder& operator=(const Embedder&) = delete;

    // Makes sure the text model is loaded (the describer's notInstalled error without the marker).
    Status load();
    // Drops the image model when no image embedding runs and none is loading; then trims the
    // runtime's buffer cache. The text model and the query cache stay.
    void releaseImages();
    void unload();

    Result<std::vector<float>> embedDocument(std::string_view text, const std::optional<std::string>& title);
    // Untitled documents embedded together: one result per text, in order, each what
    // embedDocument(text, std::nullopt) gives it. Cheaper than one call each: the model runs
    // them in one pass.
    std::vector<Result<std::vector<float>>> embedDocuments(std::span<const std::string> texts);
    // A picture already decoded, oriented, as 8-bit sRGB (the reader helper's thumbnail): no
    // file is ever decoded here. The model redraws it at its own size.
    Result<std::vector<float>> embedImage(const RgbImage& pixels);
    Result<std::vector<float>> embedQuery(std::string_view query);

    // Observers for tests and diagnostics.
    int64_t imagesInFlight() const;
    bool hasTextModel() const;
    bool hasImageModel() const;
    size_t cachedQueries() const;

private:
    using LoadResult = SharedLoad<EmbeddingModel>::LoadResult;
    using Slot = SharedLoad<EmbeddingModel>;
    LoadResult model(Slot& slot, bool withVision);
    Result<std::vector<float>> embed(std::string_view text, const std::optional<std::string>& title,
                                     EmbeddingTask task);

    const ModelSpec spec_;
    const std::shared_ptr<ModelRuntime> runtime_;

    mutable std::mutex mutex_;
    Slot text_;
    Slot images_;
    int64_t imagesInFlight_ = 0;
    std::map<std::string, std::vector<float>> queryCache_;
    std::vector<std::string> queryOrder_;  // keys in the order stored (a key may repeat)
};

}  // namespace qx
