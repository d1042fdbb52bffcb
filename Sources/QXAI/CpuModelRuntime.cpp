// ModelRuntime over our own CPU runtime (QXAI/Runtime), the folder's tokenizer and the
// grammar-constrained decoder.
#include "QXAI/GemmaEmbeddingModel.h"
#include "QXAI/Grammar/ConstrainedDecoder.h"
#include "QXAI/ModelRuntime.h"
#include "QXAI/Runtime/Models/HybridDecoder.h"
#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Models/VisionTower.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Tokenizer/Tokenizer.h"

#include <algorithm>
#include <mutex>

namespace qx {

namespace {

using runtime::ModelFolder;

// The prompt as the model reads it: token ids, with an image's rows standing in for its
// placeholder tokens and the positions those rows take.
struct PreparedPrompt {
    std::vector<int32_t> tokens;
    std::vector<runtime::PositionId> positions;  // empty: consecutive
    runtime::ImageFeatures image;
    // Holds a borrowed pointer to the rows, not a copy. prepare() leaves it null and generate()
    // points it at image.rows, so both must stay together in one PreparedPrompt.
    runtime::InjectedEmbeddings injected;
    bool hasImage = false;
};

// Joins a tokenizer, a text model and an optional vision encoder. compileGrammar() describes the
// tokenizer's vocabulary to the grammar compiler. generate() then prepares the prompt and lets the
// constrained decoder drive the model through a callback, starting from a new sequence for each
// request.
class CpuVisionLanguageModel final : public VisionLanguageModel {
public:
    CpuVisionLanguageModel(std::shared_ptr<Tokenizer> tokenizer, std::unique_ptr<runtime::LanguageModel> model,
                           std::unique_ptr<runtime::VisionEncoder> vision, std::optional<int32_t> imageToken)
        : tokenizer_(std::move(tokenizer)),
          model_(std::move(model)),
          vision_(std::move(vision)),
          imageToken_(imageToken) {}

    Result<std::shared_ptr<const TokenGrammar>> compileGrammar(std::string_view schema) override {
        TokenVocabulary vocabulary;
        // The model's rows may outnumber the tokenizer's ids (padded embeddings): those rows
        // stay empty and are never allowed.
        const size_t rows = std::max(size_t(model_->vocabularySize()), tokenizer_->vocabularySize());
        // The table is indexed by token id, so its length must cover both counts. With 1000
        // tokenizer ids and 1024 model rows, entries 1000 to 1023 stay empty strings.
        vocabulary.tokenBytes.resize(rows);
        for (int32_t id = 0; id < int32_t(tokenizer_->vocabularySize()); ++id) {
            vocabulary.tokenBytes[size_t(id)] = tokenizer_->tokenBytes(id);
            // A special token keeps its bytes in the table and is listed here too, so the compiler
            // can tell it from ordinary text that has the same bytes.
            if (tokenizer_->isSpecial(id)) vocabulary.specialIds.push_back(id);
        }
        vocabulary.endOfSequenceIds = tokenizer_->endOfSequenceIds();
        return TokenGrammar::compile(schema, vocabulary);
    }

    Result<std::string> generate(const GenerationRequest& request,
                                 const std::shared_ptr<const TokenGrammar>& grammar) override {
        // Held from preparing the prompt to the last token, so a second caller waits here until
        // the whole first answer is done.
        std::lock_guard exclusive(mutex_);
        auto prepared = prepare(request);
        if (!prepared) return prepared.error();
        PreparedPrompt& prompt = *prepared;
        prompt.injected.rows = prompt.image.rows.data();  // after the move out of prepare()

        auto sequence = model_->newSequence();
        // One buffer serves every step. The span that step returns is a view of it, and the next
        // forward() overwrites the values.
        std::vector<float> logits(size_t(model_->vocabularySize()));
        bool first = true;
        // A default Status means success. step can only return a span, so it leaves the model's
        // error here to be read after decoding stops.
        Status failure;
        // Runs the model on the new tokens and returns the scores it wrote. The first call puts
        // the prompt in front of append; later calls send append alone, because the sequence
        // carries what came before. An empty span means that no scores were produced.
        auto step = [&](std::span<const int32_t> append) -> std::span<const float> {
            std::vector<int32_t> tokens;
            std::vector<runtime::PositionId> positions;
            if (first) {
                tokens = prompt.tokens;
                positions = prompt.positions;
                // Tokens forced right after the prompt continue past its highest position.
                int32_t next = 0;
                // If the highest values in the prompt are t=5, h=9 and w=7, next becomes 10 and
                // the first forced token gets {10, 10, 10}. With no positions the list stays
                // empty, which stands for consecutive numbering.
                for (const auto& p : positions) next = std::max({next, p.t + 1, p.h + 1, p.w + 1});
                if (!positions.empty())
                    for (size_t i = 0; i < append.size(); ++i, ++next) positions.push_back({next, next, next});
            }
            tokens.insert(tokens.end(), append.begin(), append.end());
            // Only a later step with nothing to append can end here, since prepare() refuses a
            // prompt without tokens. failure stays unset in that case.
            if (tokens.empty()) return {};
            const bool withImage = first && prompt.hasImage;
            // Cleared only after withImage has read it, so the prompt and the image rows go to the
            // model once.
            first = false;
            if (auto s = model_->forward(*sequence, tokens, positions, withImage ? &prompt.injected : nullptr,
                                         logits.data());
                !s) {
                failure = s;
                return {};
            }
            return logits;
        };
        ConstrainedDecoder decoder(grammar);
        ConstrainedDecoder::Settings settings;
        settings.maxTokens = request.maxTokens;
        // A request without a callback answers true for each piece, the same as a caller that
        // accepts them all.
        settings.onChunk = [&](std::string_view piece) { return request.onChunk ? request.onChunk(piece) : true; };
        settings.encode = [this](std::string_view text) { return tokenizer_->encode(text, false); };
        auto out = decoder.generate(step, settings);
        if (!failure) return failure.error();  // the runtime's own error says more than "ended early"
        if (!out) return out.error();
        return out->text;
    }

private:
    // The chat rendered by the model's own template (thinking off); with an image and a vision
    // tower, the image redrawn to the requested square, encoded, and its placeholder widened
    // to one token per image row. A model without a vision tower answers from the text alone.
    Result<PreparedPrompt> prepare(const GenerationRequest& request) const {
        PreparedPrompt out;
        // The image is used only if all four conditions hold. Otherwise it is left out without an
        // error, and the prompt is built as plain text. The null test must come before isValid().
        const bool withImage = request.image && request.image->isValid() && vision_ && imageToken_;
        nlohmann::json content = request.prompt;
        // Plain text goes to the template as a string. With an image it becomes a list of parts,
        // image first, so that the template can write the placeholder searched for below.
        if (withImage)
            content = nlohmann::json::array({{{"type", "image"}}, {{"type", "text"}, {"text", request.prompt}}});
        nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", content}}});
        auto rendered = tokenizer_->applyChatTemplate(messages, true, {{"enable_thinking", false}});
        if (!rendered) return rendered.error();
        out.tokens = tokenizer_->encode(*rendered, false);
        if (out.tokens.empty()) return Error("Prompt vuoto");
        if (!withImage) return out;

        // Zero or a negative imageSide means the longer edge: an 800x600 image then gives a side
        // of 800 and is redrawn at 800x800.
        const int side =
            request.imageSide > 0 ? request.imageSide : std::max(request.image->width, request.image->height);
        const RgbImage& original = *request.image;
        const RgbImage redrawn =
            original.width == side && original.height == side ? original : runtime::resizeRgb(original, side, side);
        auto features = vision_->encode(redrawn);
        if (!features) return features.error();
        out.image = std::move(*features);
        // Each image token needs one row of hiddenSize values: 64 tokens at a hidden size of 1024
        // need exactly 65536. Refusing zero tokens also matters below, where tokens - 1 is turned
        // into an unsigned count.
        if (out.image.tokens <= 0 || out.image.rows.size() != size_t(out.image.tokens) * size_t(model_->hiddenSize()))
            return Error("La parte visiva del modello non corrisponde a quella testuale");
        const auto at = std::find(out.tokens.begin(), out.tokens.end(), *imageToken_);
        // None and several are both errors, because the rows form one block and need a single
        // place to go.
        if (at == out.tokens.end() || std::count(out.tokens.begin(), out.tokens.end(), *imageToken_) != 1)
            return Error("Il modello non ha un posto per l'immagine nel prompt");
        // Kept as an index because the insert below may reallocate the vector, which would leave
        // the iterator at invalid.
        const auto first = at - out.tokens.begin();
        // The existing placeholder counts as the first row, so one fewer is added. With the
        // placeholder at index 5 and 64 rows, 63 copies go in and the image fills indexes 5 to 68.
        out.tokens.insert(out.tokens.begin() + first + 1, size_t(out.image.tokens - 1), *imageToken_);
        const runtime::ImageGrid grid{out.image.gridHeight, out.image.gridWidth};
        // Must run on the widened tokens, so that each image row has its own token when the
        // positions are worked out.
        auto positions = runtime::multimodalPositions(out.tokens, *imageToken_, std::span(&grid, 1), 0);
        if (!positions) return positions.error();
        out.positions = std::move(*positions);
        out.injected = {int(first), out.image.tokens, nullptr};
        out.hasImage = true;
        return out;
    }

    std::shared_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<runtime::LanguageModel> model_;
    std::unique_ptr<runtime::VisionEncoder> vision_;
    // When vision_ is set, the loader has already checked that this id exists and lies inside the
    // model's vocabulary.
    std::optional<int32_t> imageToken_;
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

// Keeps no data members, so one instance can serve all callers. Each load opens the folder again
// and hands the parts to the object it returns.
class CpuModelRuntime final : public ModelRuntime {
public:
    Result<std::shared_ptr<VisionLanguageModel>> loadVisionLanguageModel(const std::filesystem::path& folder) override {
        auto opened = openWithTokenizer(folder);
        if (!opened) return opened.error();
        auto model = runtime::loadLanguageModel(opened->files);
        if (!model) return model.error();
        // Success may still carry a null encoder, which is how a text-only model loads. Only a
        // failed result stops the load.
        auto vision = runtime::loadVisionEncoder(opened->files);
        if (!vision) return vision.error();
        // The image placeholder: the config's id, else the family's token text.
        std::optional<int32_t> imageToken;
        const auto& config = opened->files.config();
        // An image_token_id that is present but not an integer is treated like a missing one and
        // falls back to the token text.
        if (auto it = config.find("image_token_id"); it != config.end() && it->is_number_integer())
            imageToken = it->get<int32_t>();
        else
            imageToken = opened->tokenizer->tokenId("<|image_pad|>");
        // Checked only when there is a vision encoder, since prepare() ignores the id without one.
        // For a vocabulary of 1000, id 999 passes and 1000 is refused.
        if (*vision && (!imageToken || *imageToken < 0 || *imageToken >= (*model)->vocabularySize()))
            return Error("Configurazione del modello non valida: image_token_id");
        return std::shared_ptr<VisionLanguageModel>(std::make_shared<CpuVisionLanguageModel>(
            std::move(opened->tokenizer), std::move(*model), std::move(*vision), imageToken));
    }

    Result<std::shared_ptr<EmbeddingModel>> loadEmbeddingModel(const std::filesystem::path& folder,
                                                               bool withVision) override {
        auto opened = openWithTokenizer(folder);
        if (!opened) return opened.error();
        // The qx:: prefix is needed: without it the name would find this member function, which
        // takes other arguments, and not the free function.
        return qx::loadEmbeddingModel(opened->files, std::move(opened->tokenizer), withVision);
    }
};

}  // namespace

// The first call creates the runtime and later calls return the same one. Initialisation of a
// local static is thread-safe, so concurrent first calls still create a single object.
std::shared_ptr<ModelRuntime> ModelRuntime::cpu() {
    static const std::shared_ptr<ModelRuntime> runtime = std::make_shared<CpuModelRuntime>();
    return runtime;
}

}  // namespace qx
