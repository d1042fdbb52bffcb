// Describer: turns what the reader learned about one file into a FileCard by running the
// vision-language model under the FileCard JSON grammar. It owns the model's lifetime: one
// shared load for all callers, kept while needed, dropped by unload() when idle.
//
//   qx::Describer describer(qx::ModelCatalog::describer);   // loads nothing yet
//   qx::Result<qx::FileCard> card = describer.describe(request);  // blocks; loads on first use
//   describer.unload();   // after idle time; skipped while a describe runs or a load is under way
//
// Every call is thread-safe. State is guarded by one mutex that is never held while waiting:
// the load runs outside it (callers arriving meanwhile wait on the same shared future), and
// model work runs inside the runtime, which serialises it.
#pragma once

#include "QXAI/DescriberPrompt.h"
#include "QXAI/Grammar/TokenGrammar.h"
#include "QXAI/ModelCatalog.h"
#include "QXAI/ModelRuntime.h"
#include "QXAI/SharedLoad.h"
#include "QXCore/FileCard.h"

#include <memory>
#include <mutex>
#include <string>

namespace qx {

class Describer {
public:
    // Error::code values of the describer's own errors (the embedder uses notInstalled too).
    enum ErrorCode : int { invalidJSON = 6301, notInstalled = 6302 };
    // "Risposta non valida dal modello: " and the first 120 characters of the answer.
    static Error invalidJSONError(const std::string& answer);
    // "Il modello non è ancora sul computer."
    static Error notInstalledError();

    // Answers longer than these (user-perceived characters) are cut without a mark.
    static constexpr size_t summaryLimit = 400;
    static constexpr size_t descriptionLimit = 80;
    static constexpr size_t sourceLimit = 40;
    static constexpr int firstTokenLimit = 320;
    static constexpr int retryTokenLimit = 600;
    static constexpr int imageSide = 512;

    explicit Describer(ModelSpec spec, std::shared_ptr<ModelRuntime> runtime = ModelRuntime::cpu());
    Describer(const Describer&) = delete;
    Describer& operator=(const Describer&) = delete;

    bool isLoaded() const;
    // Makes sure the model is loaded (notInstalled without the ".complete" marker).
    Status load();
    // Drops the model and its compiled grammar, unless a describe runs or a load is under way.
    void unload();
    Result<FileCard> describe(const DescribeRequest& request);

    // Observers for tests and diagnostics.
    int inFlight() const;
    bool isLoading() const;

private:
    using LoadResult = SharedLoad<VisionLanguageModel>::LoadResult;
    LoadResult loadedModel();
    Result<FileCard> generate(const std::string& prompt, const DescribeRequest& request, VisionLanguageModel& model,
                              int maxTokens);

    const ModelSpec spec_;
    const std::shared_ptr<ModelRuntime> runtime_;

    mutable std::mutex mutex_;
    SharedLoad<VisionLanguageModel> container_;
    int inFlight_ = 0;

    // The answer grammar compiled for the loaded model; dropped by unload() so the next load
    // compiles it again for the model it brings. Its mutex also serialises the compile.
    struct GrammarCache {
        std::mutex mutex;
        std::shared_ptr<const TokenGrammar> base;
        size_t vocabSize = 0;
    };
    const std::shared_ptr<GrammarCache> grammar_ = std::make_shared<GrammarCache>();
};

}  // namespace qx
