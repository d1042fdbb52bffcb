/*
 * Implements the embedding models over a runtime encoder. loadEmbeddingModel() picks the class: an
 * encoder that reports framing gets FramedEmbeddingModel, which places the markers itself and can
 * take pictures, and the other kind gets TokenizedEmbeddingModel. Both write the task prompt with
 * embeddingPrompt(), turn it into token ids, cap them at the model's limit, run the encoder under
 * their own mutex and shorten its output with leadingUnitVector().
 */
#include "QXAI/GemmaEmbeddingModel.h"

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Tokenizer/Tokenizer.h"

#include <mutex>

namespace qx {

namespace {

// An encoder that frames its inputs itself (its markers and length limit), with the vision
// tower whose rows it takes at its image tokens when loaded for pictures.
class FramedEmbeddingModel final : public EmbeddingModel {
public:
    // Dereferences framing(), so the encoder must have one; loadEmbeddingModel() checks that
    // first. marks_ is read through encoder_, which works because encoder_ is declared before it
    // and so is initialised first.
    FramedEmbeddingModel(std::shared_ptr<Tokenizer> tokenizer, std::unique_ptr<runtime::EncoderModel> encoder,
                         std::unique_ptr<runtime::VisionEncoder> vision)
        : tokenizer_(std::move(tokenizer)),
          encoder_(std::move(encoder)),
          vision_(std::move(vision)),
          marks_(*encoder_->framing()) {}

    // Texts take the textTokens() path. A picture is encoded first, then its rows are matched to
    // placeholder tokens inside a hand-built sequence. Both paths meet at the encoder call.
    Result<std::vector<float>> embed(const EmbeddingInput& input, EmbeddingTask task, int dimensions) override {
        if (dimensions <= 0 || dimensions > encoder_->outputSize())
            return Error("Dimensione del vettore non disponibile");
        if (input.images.size() > 1) return Error("Una sola immagine per volta");
        if (!input.images.empty() && !vision_)
            return Error("Il modello di embedding è stato caricato senza la parte per le immagini");

        std::lock_guard exclusive(mutex_);
        std::vector<int32_t> ids;
        // Declared outside the branch because injected.rows points into features, which must live
        // until the encoder has run.
        runtime::InjectedEmbeddings injected;
        runtime::ImageFeatures features;
        if (input.images.empty()) {
            ids = textTokens(input, task);
        } else {
            // A negative id means the marker is not configured; without all three the picture's
            // place in the sequence can't be marked.
            if (marks_.imageToken < 0 || marks_.imageStart < 0 || marks_.imageEnd < 0)
                return Error("Configurazione del modello incompleta");
            const EmbeddingImage& image = input.images.front();
            // Pictures arrive decoded, by the reader helper: a file name is never decoded here.
            if (!image.pixels || !image.pixels->isValid()) return Error("Immagine non leggibile");
            auto encoded = vision_->encode(*image.pixels);
            if (!encoded) return encoded.error();
            features = std::move(*encoded);
            // <bos> system turn of the prompt <boi> soft tokens <eoi> text <eos>.
            EmbeddingInput prompt = input;
            // With the text cleared, the system turn carries just the prefix, such as "title: none
            // | text: ". The real text is added after the picture instead.
            prompt.text.clear();
            ids.push_back(marks_.bos);
            for (int32_t t : systemTurnTokens(embeddingPrompt(prompt, task))) ids.push_back(t);
            ids.push_back(marks_.imageStart);
            // Index of the first placeholder, taken after the start marker is in. With <bos>, a
            // system turn of 10 tokens and the start marker, it is 12. The count of placeholders
            // pushed below must equal injected.count, one per feature row.
            injected.firstToken = int(ids.size());
            injected.count = features.tokens;
            injected.rows = features.rows.data();
            ids.insert(ids.end(), size_t(features.tokens), marks_.imageToken);
            ids.push_back(marks_.imageEnd);
            for (int32_t t : tokenizer_->encode(input.text, false)) ids.push_back(t);
            // Leaves one place for <eos>: with a limit of 2048, a sequence of 2048 or more is cut
            // to 2047. The cut may remove text but not picture tokens, so it is refused when the
            // length up to and including the end marker, firstToken + count + 1, already reaches
            // the limit.
            if (int(ids.size()) >= marks_.maxTokens) {
                if (injected.firstToken + injected.count + 1 >= marks_.maxTokens)
                    return Error("Immagine troppo grande per il modello");
                ids.resize(size_t(marks_.maxTokens - 1));
            }
        }
        if (ids.back() != marks_.eos) ids.push_back(marks_.eos);
        auto full = encoder_->embed(ids, input.images.empty() ? nullptr : &injected);
        if (!full) return full.error();
        return leadingUnitVector(*full, dimensions);
    }

    // Texts run through the encoder together; pictures, and every input of a batch the encoder
    // refuses, go one by one, so each input gets what embed() gives it.
    std::vector<Result<std::vector<float>>> embedBatch(std::span<const EmbeddingInput> inputs, EmbeddingTask task,
                                                       int dimensions) override {
        std::vector<size_t> texts;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].images.empty()) texts.push_back(i);
        // With fewer than two texts there is nothing to batch, and bad dimensions are left to the
        // base class too.
        if (texts.size() < 2 || dimensions <= 0 || dimensions > encoder_->outputSize())
            return EmbeddingModel::embedBatch(inputs, task, dimensions);
        // One slot per input; a slot still empty after the batch marks an input that must go
        // through embed().
        std::vector<std::optional<Result<std::vector<float>>>> results(inputs.size());
        {
            // This scope must end before the loop below, because embed() locks the same
            // non-recursive mutex and would deadlock.
            std::lock_guard exclusive(mutex_);
            std::vector<std::vector<int32_t>> ids;
            std::vector<runtime::EncoderInput> batch;
            for (size_t i : texts) ids.push_back(textTokens(inputs[i], task));
            for (const auto& tokens : ids) batch.push_back({tokens});
            // texts[j] maps a batch row back to its input: for text, picture, text, texts is {0,
            // 2} and row 1 lands in results[2]. On failure the batch error is dropped, and each
            // input then reports its own through embed().
            if (auto full = encoder_->embedBatch(batch))
                for (size_t j = 0; j < texts.size(); ++j) results[texts[j]] = leadingUnitVector((*full)[j], dimensions);
        }
        std::vector<Result<std::vector<float>>> out;
        out.reserve(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
            out.push_back(results[i] ? std::move(*results[i]) : embed(inputs[i], task, dimensions));
        return out;
    }

private:
    // The task prompt as the chat template writes a system message, without the template's
    // leading <bos> (the caller places it). A folder without a template, or one whose template
    // refuses a system message, gives the bare prompt.
    std::vector<int32_t> systemTurnTokens(const std::string& prompt) const {
        if (tokenizer_->hasChatTemplate()) {
            const nlohmann::json messages = nlohmann::json::array({{{"role", "system"}, {"content", prompt}}});
            if (auto rendered = tokenizer_->applyChatTemplate(messages, false, nlohmann::json::object())) {
                std::string_view text = *rendered;
                // embed() has already pushed <bos>, so one left here would appear twice in the
                // sequence.
                if (auto bos = tokenizer_->bosToken(); bos && !bos->empty() && text.starts_with(*bos))
                    text.remove_prefix(bos->size());
                if (!text.empty()) return tokenizer_->encode(text, false);
            }
        }
        return tokenizer_->encode(prompt, false);
    }

    // <bos> prompt <eos>; long texts keep their beginning, and the closing marker always stays.
    std::vector<int32_t> textTokens(const EmbeddingInput& input, EmbeddingTask task) const {
        std::vector<int32_t> ids = tokenizer_->encode(embeddingPrompt(input, task), true);
        // Covers a tokenizer that adds no <bos>, and also guarantees ids is not empty for the
        // back() call below.
        if (ids.empty() || ids.front() != marks_.bos) ids.insert(ids.begin(), marks_.bos);
        // Cutting to one below the limit before adding <eos> keeps the marker: with a limit of
        // 2048, 3000 ids become 2047 plus <eos>.
        if (int(ids.size()) >= marks_.maxTokens) ids.resize(size_t(marks_.maxTokens - 1));
        if (ids.back() != marks_.eos) ids.push_back(marks_.eos);
        return ids;
    }

    std::shared_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<runtime::EncoderModel> encoder_;
    std::unique_ptr<runtime::VisionEncoder> vision_;
    const runtime::EncoderFraming marks_;  // the encoder's markers and length limit
    std::mutex mutex_;
};

// An encoder that leaves the framing to its tokenizer; texts only.
class TokenizedEmbeddingModel final : public EmbeddingModel {
public:
    TokenizedEmbeddingModel(std::shared_ptr<Tokenizer> tokenizer, std::unique_ptr<runtime::EncoderModel> model,
                            int maxTokens)
        : tokenizer_(std::move(tokenizer)), model_(std::move(model)), maxTokens_(maxTokens) {}

    // Unlike the framed model, no marker is placed or restored here: the tokenizer's ids are used
    // as they come and only the first maxTokens_ are kept. The lock covers just the encoder run,
    // not the tokenizing.
    Result<std::vector<float>> embed(const EmbeddingInput& input, EmbeddingTask task, int dimensions) override {
        if (!input.images.empty()) return Error("Il modello di embedding non legge ancora le immagini");
        if (dimensions <= 0 || dimensions > model_->outputSize())
            return Error("Dimensione del vettore non disponibile");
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

}  // namespace

// Queries ignore the title. A document with title "Fattura" and text "Enel" gives "title: Fattura
// | text: Enel".
std::string embeddingPrompt(const EmbeddingInput& input, EmbeddingTask task) {
    if (task == EmbeddingTask::searchQuery) return "task: search result | query: " + input.text;
    return "title: " + (input.title && !input.title->empty() ? *input.title : std::string("none")) +
           " | text: " + input.text;
}

// Cutting a unit vector usually shortens it, so it is scaled again: (0.6, 0, 0.8) cut to 2 entries
// is (0.6, 0), which becomes (1, 0). Asking for more entries than exist returns them all.
std::vector<float> leadingUnitVector(const std::vector<float>& full, int dimensions) {
    std::vector<float> v(full.begin(),
                         full.begin() + std::min<std::ptrdiff_t>(dimensions, std::ptrdiff_t(full.size())));
    runtime::l2Normalize(v);
    return v;
}

// framing() must be tested before parts->text is moved into either model. The vision tower is
// passed on only in the framed case.
Result<std::shared_ptr<EmbeddingModel>> loadEmbeddingModel(const runtime::ModelFolder& folder,
                                                           std::shared_ptr<Tokenizer> tokenizer, bool withVision) {
    auto parts = runtime::loadEncoderParts(folder, withVision);
    if (!parts) return parts.error();
    if (parts->text->framing())
        return std::shared_ptr<EmbeddingModel>(std::make_shared<FramedEmbeddingModel>(
            std::move(tokenizer), std::move(parts->text), std::move(parts->vision)));
    runtime::ConfigReader settings = folder.settings();
    const int maxTokens = int(settings.integer("max_position_embeddings", 2048, 1, 1 << 24));
    // Checked after the read and before the model is built, so a settings error ends the load
    // instead of reaching maxTokens_.
    if (auto st = settings.status(); !st) return st.error();
    return std::shared_ptr<EmbeddingModel>(
        std::make_shared<TokenizedEmbeddingModel>(std::move(tokenizer), std::move(parts->text), maxTokens));
}

}  // namespace qx
