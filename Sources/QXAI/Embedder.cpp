/*
 * Turns texts, pictures and search queries into vectors by fetching a model from one of two slots
 * and then running it outside the lock. Text and query calls share text_, while pictures use
 * images_, which releaseImages() can empty again. mutex_ guards the slots, the count of running
 * picture calls and the query cache. A caller holds its own shared pointer to the model, so
 * emptying a slot does not destroy a model still in use.
 */
#include "QXAI/Embedder.h"

#include "QXAI/CallCount.h"
#include "QXAI/Describer.h"
#include "QXAI/MemoryBudget.h"
#include "QXCore/Text.h"

#include <algorithm>
#include <cstring>

namespace qx {

Embedder::Embedder(ModelSpec spec, std::shared_ptr<ModelRuntime> runtime)
    : spec_(std::move(spec)), runtime_(std::move(runtime)) {}

// The installed check is reached only when the slot is empty, so a loaded model keeps serving
// without it. The lock goes to joinOrStart, which decides under it whether to start a load or join
// one.
Embedder::LoadResult Embedder::model(Slot& slot, bool withVision) {
    std::unique_lock lock(mutex_);
    if (slot.model) return slot.model;
    if (!spec_.isInstalled()) return Describer::notInstalledError();
    MemoryBudget::apply();
    // Only the starter of a load stores its model: a waiter changes no field.
    return slot.joinOrStart(
        lock, [&] { return runtime_->loadEmbeddingModel(spec_.directory(), withVision); }, Slot::Waiter::onlyWaits);
}

Status Embedder::load() {
    auto m = model(text_, false);
    if (!m) return m.error();
    return {};
}

void Embedder::releaseImages() {
    std::shared_ptr<EmbeddingModel> dropped;
    {
        std::lock_guard lock(mutex_);
        if (imagesInFlight_ != 0 || images_.isLoading() || !images_.model) return;
        // Moved out under the lock but destroyed after it, so other callers don't wait while the
        // weights are freed.
        dropped = std::move(images_.model);
        images_.model.reset();
    }
    dropped.reset();  // frees the weights before the cache is handed back
    MemoryBudget::trim();
}

void Embedder::unload() {
    releaseImages();
}

Result<std::vector<float>> Embedder::embed(std::string_view text, const std::optional<std::string>& title,
                                           EmbeddingTask task) {
    auto m = model(text_, false);
    if (!m) return m.error();
    EmbeddingInput input;
    input.text = std::string(text);
    input.title = title;
    return (*m)->embed(input, task, dimensions);
}

Result<std::vector<float>> Embedder::embedDocument(std::string_view text, const std::optional<std::string>& title) {
    return embed(text::graphemePrefix(text, documentCharacters), title, EmbeddingTask::document);
}

std::vector<Result<std::vector<float>>> Embedder::embedDocuments(std::span<const std::string> texts) {
    auto m = model(text_, false);
    // A failed load is repeated once per text, so results still line up with the inputs by index.
    if (!m) return std::vector<Result<std::vector<float>>>(texts.size(), m.error());
    std::vector<EmbeddingInput> inputs(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) inputs[i].text = text::graphemePrefix(texts[i], documentCharacters);
    return (*m)->embedBatch(inputs, EmbeddingTask::document, dimensions);
}

Result<std::vector<float>> Embedder::embedImage(const RgbImage& pixels) {
    if (!pixels.isValid()) return Error("Immagine non leggibile");
    // Counted before the model is requested: from here until return, releaseImages() sees a
    // non-zero count and leaves the slot alone.
    CallCount<int64_t> inFlight(mutex_, imagesInFlight_);

    auto m = model(images_, true);
    if (!m) return m.error();
    EmbeddingImage image;
    image.pixels = pixels;
    EmbeddingInput input;
    input.images.push_back(std::move(image));
    return (*m)->embed(input, EmbeddingTask::document, dimensions);
}

Result<std::vector<float>> Embedder::embedQuery(std::string_view query) {
    const std::string key = text::lowercased(text::trimmed(query));
    {
        std::lock_guard lock(mutex_);
        if (auto it = queryCache_.find(key); it != queryCache_.end()) return it->second;
    }
    // Runs unlocked, so two callers with the same new query can both miss, both embed it and both
    // record the key.
    auto vector = embed(query, std::nullopt, EmbeddingTask::searchQuery);
    if (!vector) return vector.error();
    std::lock_guard lock(mutex_);
    queryCache_[key] = *vector;
    queryOrder_.push_back(key);
    // Eviction follows storing order and hits don't refresh it: storing a 201st key drops the
    // first one stored.
    if (queryOrder_.size() > queryCacheSize) {
        queryCache_.erase(queryOrder_.front());
        queryOrder_.erase(queryOrder_.begin());
    }
    return vector;
}

int64_t Embedder::imagesInFlight() const {
    std::lock_guard lock(mutex_);
    return imagesInFlight_;
}

bool Embedder::hasTextModel() const {
    std::lock_guard lock(mutex_);
    return text_.model != nullptr;
}

bool Embedder::hasImageModel() const {
    std::lock_guard lock(mutex_);
    return images_.model != nullptr;
}

size_t Embedder::cachedQueries() const {
    std::lock_guard lock(mutex_);
    return queryCache_.size();
}

}  // namespace qx
