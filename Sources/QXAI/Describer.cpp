/*
 * Produces a checked file card from a request, loading the model and compiling the answer grammar
 * on first use. describe() counts itself as running, gets the model, builds the prompt and calls
 * generate(), which decodes the answer, sanitizes it and cuts long fields. Two mutexes are
 * involved: mutex_ covers the model holder and the running count, while the grammar cache has its
 * own. Neither is held while the model writes an answer; each call works on its own shared
 * pointers instead.
 */
#include "QXAI/Describer.h"

#include "QXAI/CallCount.h"
#include "QXAI/Grammar/GrammarError.h"
#include "QXAI/MemoryBudget.h"
#include "QXCore/Text.h"

namespace qx {

Error Describer::invalidJSONError(const std::string& answer) {
    return Error("Risposta non valida dal modello: " + text::graphemePrefix(answer, 120), invalidJSON);
}

Error Describer::notInstalledError() {
    return Error("Il modello non è ancora sul computer.", notInstalled);
}

Describer::Describer(ModelSpec spec, std::shared_ptr<ModelRuntime> runtime)
    : spec_(std::move(spec)), runtime_(std::move(runtime)) {}

bool Describer::isLoaded() const {
    std::lock_guard lock(mutex_);
    return container_.model != nullptr;
}

int Describer::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

bool Describer::isLoading() const {
    std::lock_guard lock(mutex_);
    return container_.isLoading();
}

Status Describer::load() {
    auto model = loadedModel();
    if (!model) return model.error();
    return {};
}

Describer::LoadResult Describer::loadedModel() {
    std::unique_lock lock(mutex_);
    if (container_.model) return container_.model;
    // Checked only when no model is in memory, so a loaded model goes on serving without another
    // look at the disk.
    if (!spec_.isInstalled()) return notInstalledError();
    MemoryBudget::apply();
    // A caller that waited on someone else's load keeps the model it got as well.
    return container_.joinOrStart(
        lock, [&] { return runtime_->loadVisionLanguageModel(spec_.directory()); },
        SharedLoad<VisionLanguageModel>::Waiter::stores);
}

void Describer::unload() {
    std::shared_ptr<VisionLanguageModel> dropped;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        // A describe still waiting for its load is already counted in inFlight_, so it blocks the
        // unload too.
        if (inFlight_ != 0 || container_.isLoading()) return;
        dropped = std::move(container_.model);
        container_.model.reset();
    }
    std::lock_guard lock(grammar_->mutex);
    // A null base is enough to make the next generate() compile again, so vocabSize can keep its
    // old value.
    grammar_->base.reset();
}

Result<FileCard> Describer::describe(const DescribeRequest& request) {
    // Must come before the load. Otherwise unload() could drop the model between the load and the
    // copy taken below.
    CallCount<int> inFlight(mutex_, inFlight_);

    auto loaded = loadedModel();
    if (!loaded) return loaded.error();
    std::shared_ptr<VisionLanguageModel> model;
    {
        std::lock_guard lock(mutex_);
        model = container_.model;
    }
    if (!model) return notInstalledError();

    const std::string prompt = DescriberPrompt::prompt(request);
    // The first attempt may use 320 tokens and the second 600. The second starts again from the
    // same prompt, and any other error is returned at once.
    auto card = generate(prompt, request, *model, firstTokenLimit);
    // Only an answer cut off by the token limit earns a second, longer attempt.
    if (!card && card.error().code == GrammarError::incompleteOutput)
        card = generate(prompt, request, *model, retryTokenLimit);
    return card;
}

Result<FileCard> Describer::generate(const std::string& prompt, const DescribeRequest& request,
                                     VisionLanguageModel& model, int maxTokens) {
    std::shared_ptr<const TokenGrammar> grammar;
    {
        // Held while compiling: concurrent first generations wait for one compile instead of
        // each building its own (they would queue for the model anyway).
        std::lock_guard lock(grammar_->mutex);
        // A cached grammar that reports a vocabulary of zero is not reused. A failed compile
        // leaves the cache as it was, so the next call tries again.
        if (!grammar_->base || grammar_->vocabSize == 0) {
            auto compiled = model.compileGrammar(FileCard::jsonSchema());
            if (!compiled) return compiled.error();
            grammar_->vocabSize = (*compiled)->vocabularySize();
            grammar_->base = *compiled;
        }
        grammar = grammar_->base;
    }

    GenerationRequest generation;
    generation.prompt = prompt;
    // Points into the caller's request, which outlives this blocking call.
    generation.image = request.image ? &*request.image : nullptr;
    generation.maxTokens = maxTokens;
    generation.imageSide = imageSide;
    auto answer = model.generate(generation, grammar);
    if (!answer) return answer.error();

    auto decoded = FileCard::decode(*answer);
    // An answer can be complete for the decoder and still fail here; the error then quotes its
    // beginning.
    if (!decoded) return invalidJSONError(*answer);
    FileCard card = DescriberPrompt::sanitize(*decoded, request);
    // Lengths are checked after sanitize(), on the text that is returned. A summary of exactly 400
    // graphemes is untouched, and one of 420 keeps its first 400.
    if (text::graphemeCount(card.summary) > summaryLimit)
        card.summary = text::graphemePrefix(card.summary, summaryLimit);
    if (text::graphemeCount(card.description) > descriptionLimit)
        card.description = text::graphemePrefix(card.description, descriptionLimit);
    if (card.source && text::graphemeCount(*card.source) > sourceLimit)
        card.source = text::graphemePrefix(*card.source, sourceLimit);
    return card;
}

}  // namespace qx
