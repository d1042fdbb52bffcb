// ModelRuntime over our own CPU runtime (QXAI/Runtime), the folder's tokenizer and the
// grammar-constrained decoder.
#include "QXAI/GemmaEmbeddingModel.h"
#include "QXAI/Grammar/ConstrainedDecoder.h"
#include "QXAI/ModelRuntime.h"
#include "QXAI/Runtime/Layers.h"
#include "QXAI/Runtime/Model.h"
#include "QXAI/Tokenizer/Tokenizer.h"

#include <mutex>

namespace qx {

namespace {

using runtime::ModelFolder;

class CpuVisionLanguageModel final : public VisionLanguageModel {
public:
    CpuVisionLanguageModel(std::shared_ptr<Tokenizer> tokenizer, std::unique_ptr<runtime::LanguageModel> model)
        : tokenizer_(std::move(tokenizer)), model_(std::move(model)) {}

    Result<std::shared_ptr<const TokenGrammar>> compileGrammar(std::string_view schema) override {
        TokenVocabulary vocabulary;
        // The model's rows may outnumber the tokenizer's ids (padded embeddings): those rows
        // stay empty and are never allowed.
        const size_t rows = std::max(size_t(model_->vocabularySize()), tokenizer_->vocabularySize());
        vocabulary.tokenBytes.resize(rows);
        for (int32_t id = 0; id < int32_t(tokenizer_->vocabularySize()); ++id) {
            vocabulary.tokenBytes[size_t(id)] = tokenizer_->tokenBytes(id);
            if (tokenizer_->isSpecial(id)) vocabulary.specialIds.push_back(id);
        }
        vocabulary.endOfSequenceIds = tokenizer_->endOfSequenceIds();
        return TokenGrammar::compile(schema, vocabulary);
    }

    Result<std::string> generate(const GenerationRequest& request,
                                 const std::shared_ptr<const TokenGrammar>& grammar) override {
        std::lock_guard exclusive(mutex_);
        // This text model has no vision tower yet: the image is left out and the model answers
        // from the prompt (file name, facts and text).
        nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", request.prompt}}});
        auto rendered = tokenizer_->applyChatTemplate(messages, true, {{"enable_thinking", false}});
        if (!rendered) return rendered.error();
        std::vector<int32_t> prompt = tokenizer_->encode(*rendered, false);
        if (prompt.empty()) return Error("Prompt vuoto");

        auto sequence = model_->newSequence();
        std::vector<float> logits(size_t(model_->vocabularySize()));
        bool first = true;
        Status failure;
        auto step = [&](std::span<const int32_t> append) -> std::span<const float> {
            std::vector<int32_t> tokens;
            if (first) tokens = prompt;
            first = false;
            tokens.insert(tokens.end(), append.begin(), append.end());
            if (tokens.empty()) return {};
            if (auto s = model_->forward(*sequence, tokens, {}, nullptr, logits.data()); !s) {
                failure = s;
                return {};
            }
            return logits;
        };
        ConstrainedDecoder decoder(grammar);
        ConstrainedDecoder::Settings settings;
        settings.maxTokens = request.maxTokens;
        settings.onChunk = [&](std::string_view piece) { return request.onChunk ? request.onChunk(piece) : true; };
        settings.encode = [this](std::string_view text) { return tokenizer_->encode(text, false); };
        auto out = decoder.generate(step, settings);
        if (!failure) return failure.error();  // the runtime's own error says more than "ended early"
        if (!out) return out.error();
        return out->text;
    }

private:
    std::shared_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<runtime::LanguageModel> model_;
    std::mutex mutex_;
};

class CpuEmbeddingModel final : public EmbeddingModel {
public:
    CpuEmbeddingModel(std::shared_ptr<Tokenizer> tokenizer, std::unique_ptr<runtime::EncoderModel> model, int maxTokens)
        : tokenizer_(std::move(tokenizer)), model_(std::move(model)), maxTokens_(maxTokens) {}

    Result<std::vector<float>> embed(const EmbeddingInput& input, EmbeddingTask task, int dimensions) override {
        // The vision tower of the embedding model arrives with its own architecture.
        if (!input.images.empty()) return Error("Il modello di embedding non legge ancora le immagini");
        if (dimensions <= 0 || dimensions > model_->outputSize()) return Error("Dimensione del vettore non disponibile");
        std::vector<int32_t> ids = tokenizer_->encode(embeddingPrompt(input, task), true);
        if (ids.empty()) return Error("Testo vuoto");
        if (int(ids.size()) > maxTokens_) ids.resize(size_t(maxTokens_));
        std::lock_guard exclusive(mutex_);
        auto full = model_->embed(ids, nullptr);
        if (!full) return full.error();
        return leadingUnitVector(*full, dimensions);
    }

private:
    std::shared_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<runtime::EncoderModel> model_;
    int maxTokens_;
    std::mutex mutex_;
};

// A model folder with its tokenizer: the weights' folder is checked first, so its errors win.
struct OpenedFolder {
    ModelFolder files;
    std::shared_ptr<Tokenizer> tokenizer;
};

Result<OpenedFolder> openWithTokenizer(const std::filesystem::path& folder) {
    auto files = ModelFolder::open(folder);
    if (!files) return files.error();
    auto tokenizer = Tokenizer::load(folder);
    if (!tokenizer) return tokenizer.error();
    return OpenedFolder{std::move(*files), std::move(*tokenizer)};
}

class CpuModelRuntime final : public ModelRuntime {
public:
    Result<std::shared_ptr<VisionLanguageModel>> loadVisionLanguageModel(const std::filesystem::path& folder) override {
        auto opened = openWithTokenizer(folder);
        if (!opened) return opened.error();
        auto model = runtime::loadLanguageModel(opened->files);
        if (!model) return model.error();
        return std::shared_ptr<VisionLanguageModel>(
            std::make_shared<CpuVisionLanguageModel>(std::move(opened->tokenizer), std::move(*model)));
    }

    Result<std::shared_ptr<EmbeddingModel>> loadEmbeddingModel(const std::filesystem::path& folder, bool withVision) override {
        auto opened = openWithTokenizer(folder);
        if (!opened) return opened.error();
        if (isGemmaEmbeddingFolder(opened->files))
            return loadGemmaEmbeddingModel(opened->files, std::move(opened->tokenizer), withVision);
        auto model = runtime::loadEncoderModel(opened->files);
        if (!model) return model.error();
        runtime::ConfigReader settings = opened->files.settings();
        const int maxTokens = int(settings.integer("max_position_embeddings", 2048, 1, 1 << 24));
        if (auto st = settings.status(); !st) return st.error();
        return std::shared_ptr<EmbeddingModel>(
            std::make_shared<CpuEmbeddingModel>(std::move(opened->tokenizer), std::move(*model), maxTokens));
    }
};

}  // namespace

std::shared_ptr<ModelRuntime> ModelRuntime::cpu() {
    static const std::shared_ptr<ModelRuntime> runtime = std::make_shared<CpuModelRuntime>();
    return runtime;
}

}  // namespace qx
