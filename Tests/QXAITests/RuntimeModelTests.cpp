// The dense decoder and the bidirectional encoder on tiny generated models: against the numpy
// reference, quantised against float, and the KV cache against a full recomputation.
#include "QXAI/Grammar/ConstrainedDecoder.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXCore/FileCard.h"
#include "RuntimeTestSupport.h"
#include "TinyModels.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace qx::runtime;
using qxtest::ExactKernels;

namespace {

// Each test writes a small model into a temporary folder, opens it through ModelFolder and a
// loader, runs it, and compares the output with a second way of getting the same numbers. The
// helpers carry that path: openWith turns a folder into a model or null, and lastLogits runs
// tokens through a fresh sequence. The loading tests damage config.json or the layer count instead
// and check the refusal, often by its Italian message. The last test drives grammar-constrained
// generation, with the model's forward pass as the step function.
const std::vector<int32_t> kPrompt{257, 72, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100, 258, 10};

// The model in `folder` through `load`, with any error reported as a test failure.
template <typename Model, typename Load>
std::unique_ptr<Model> openWith(const std::filesystem::path& folder, Load load) {
    // The folder object is local and is destroyed on return, so a loaded model must not depend on
    // it. EXPECT is used because ASSERT cannot be used in a function that returns a value; callers
    // have to check for null themselves.
    auto f = ModelFolder::open(folder);
    EXPECT_TRUE(f) << (f ? "" : f.error().message);
    if (!f) return nullptr;
    auto m = load(*f);
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    return m ? std::move(*m) : nullptr;
}

std::unique_ptr<LanguageModel> openDecoder(const std::filesystem::path& folder) {
    return openWith<LanguageModel>(folder, [](const ModelFolder& f) { return loadLanguageModel(f); });
}

std::unique_ptr<EncoderModel> openEncoder(const std::filesystem::path& folder) {
    return openWith<EncoderModel>(folder, [](const ModelFolder& f) { return loadEncoderModel(f); });
}

// The tiny decoder with `bits`-bit weights (0: float), written into its own folder under `root`.
std::filesystem::path writeTinyDecoderWithBits(const std::filesystem::path& root, int bits) {
    // Each bit width gets its own folder, such as bits0 and bits4, so one pass of a loop never
    // overwrites the weights of another under the same root.
    const auto folder = root / ("bits" + std::to_string(bits));
    qxtest::TinyDecoder options;
    options.quantizedBits = bits;
    qxtest::writeTinyDecoder(folder, options);
    return folder;
}

// Starts from a new sequence on every call, so the first token is at position 0 and nothing cached
// by an earlier call can leak in. The result is a single vocabulary-sized row, however many tokens
// go in.
std::vector<float> lastLogits(LanguageModel& m, std::span<const int32_t> tokens) {
    auto seq = m.newSequence();
    std::vector<float> logits(static_cast<size_t>(m.vocabularySize()));
    EXPECT_TRUE(m.forward(*seq, tokens, {}, nullptr, logits.data()));
    return logits;
}

// Widening float to double is exact, so this adds no error of its own to the comparisons.
std::vector<double> asDouble(const std::vector<float>& v) {
    return {v.begin(), v.end()};
}

TEST(DenseDecoder, MatchesTheNumpyReferenceInFloatAndFourBitForm) {
    ExactKernels exact;
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    qxtest::TempFolder dir;
    for (int bits : {0, 4}) {
        const auto folder = writeTinyDecoderWithBits(dir.path(), bits);
        auto model = openDecoder(folder);
        ASSERT_TRUE(model);
        auto logits = lastLogits(*model, kPrompt);
        // The reference gets the same folder and the same tokens as the runtime, so both sides
        // work from the same files and a difference comes from the computation.
        auto expected = qxtest::referenceOutput({"decoder", folder.string(), qxtest::joined(kPrompt)});
        EXPECT_LT(qxtest::relativeError(logits, expected), 2e-4) << "bits " << bits;
    }
}

TEST(DenseDecoder, StepwiseDecodingWithTheCacheEqualsOnePassOverTheWholeSequence) {
    ExactKernels exact;
    qxtest::TempFolder dir;
    qxtest::TinyDecoder options;
    options.quantizedBits = 4;
    qxtest::writeTinyDecoder(dir.path(), options);
    auto model = openDecoder(dir.path());
    ASSERT_TRUE(model);
    const auto whole = lastLogits(*model, kPrompt);

    // Prompt in two prefill pieces (the second large enough for the matrix-matrix path), then
    // single tokens: every split must see the same keys and positions.
    auto seq = model->newSequence();
    // Every forward call below overwrites this one buffer, so the final comparison sees the logits
    // of the last token only. An error in an earlier piece shows up through the cached state it
    // leaves behind.
    std::vector<float> logits(static_cast<size_t>(model->vocabularySize()));
    std::span<const int32_t> all(kPrompt);
    ASSERT_TRUE(model->forward(*seq, all.subspan(0, 3), {}, nullptr, logits.data()));
    ASSERT_TRUE(model->forward(*seq, all.subspan(3, 8), {}, nullptr, logits.data()));
    // The pieces above cover 3 + 8 = 11 tokens, so this loop feeds indices 11, 12 and 13 of the
    // 14-token prompt one at a time.
    for (size_t i = 11; i < all.size(); ++i)
        ASSERT_TRUE(model->forward(*seq, all.subspan(i, 1), {}, nullptr, logits.data()));
    // The sequence length must count every token fed in, here 14, since the next token's position
    // follows from it.
    EXPECT_EQ(seq->length, int(kPrompt.size()));
    EXPECT_LT(qxtest::relativeError(logits, asDouble(whole)), 1e-4);
}

// Ordinary rounding to 4 bits would miss a 1e-4 tolerance by far. The comparison works only
// because the float folder is written as the twin of the given bit width, so both models stand for
// the same weights.
TEST(DenseDecoder, QuantizedPathsAgreeWithTheFloatTwin) {
    qxtest::TempFolder dir;
    for (int bits : {4, 8}) {
        qxtest::TinyDecoder options;
        options.floatTwinOfBits = bits;
        options.quantizedBits = 0;
        qxtest::writeTinyDecoder(dir.path() / "float", options);
        options.quantizedBits = bits;
        qxtest::writeTinyDecoder(dir.path() / "quantized", options);
        auto f = openDecoder(dir.path() / "float");
        auto q = openDecoder(dir.path() / "quantized");
        ASSERT_TRUE(f && q);
        // Guards against weights being expanded to float while loading: both sizes would then be
        // about equal and the factor of 3 could not hold.
        EXPECT_LT(q->weightBytes() * 3, f->weightBytes()) << "bits " << bits;
        // Prefill path (the whole prompt) and decode path (one token) on every kernel set.
        for (auto isa : {kernels::Isa::scalar, kernels::Isa::avx2, kernels::Isa::avx512, kernels::Isa::avx512vnni}) {
            // Relies on the Isa enumerators being ordered from weakest to strongest. Sets above
            // the best one of this machine are skipped, because running their instructions would
            // crash the process.
            if (isa > kernels::bestIsa()) continue;
            kernels::forceIsa(isa);
            // The wider tolerance applies to the single-token check only; the whole-prompt check
            // stays at 1e-4 on every kernel set.
            const double tolerance = isa == kernels::Isa::avx512vnni ? 2e-2 : 1e-4;
            // Both models run under the same forced kernel set, so the difference measured is that
            // between weight formats, not between instruction sets.
            const auto fl = lastLogits(*f, kPrompt), ql = lastLogits(*q, kPrompt);
            EXPECT_LT(qxtest::relativeError(ql, asDouble(fl)), 1e-4) << "bits " << bits << " " << kernels::isaName(isa);
            const std::vector<int32_t> one{kPrompt[0]};
            EXPECT_LT(qxtest::relativeError(lastLogits(*q, one), asDouble(lastLogits(*f, one))), tolerance)
                << "bits " << bits << " " << kernels::isaName(isa);
        }
        // The forced set outlives this test and would affect later ones in the same process. No
        // ASSERT stands between the first forceIsa and this line, so a failed comparison still
        // reaches the reset.
        kernels::forceIsa(kernels::bestIsa());
    }
}

TEST(DenseDecoder, PromptsLongerThanOnePrefillStepKeepTheirPositions) {
    qxtest::TempFolder dir;
    qxtest::TinyDecoder options;
    options.layers = 1;
    qxtest::writeTinyDecoder(dir.path(), options);
    auto model = openDecoder(dir.path());
    ASSERT_TRUE(model);
    std::vector<int32_t> tokens(600);
    // 37 is odd, so 256 consecutive tokens hit each byte id once and then the pattern repeats:
    // index 7 gives 259 % 256 = 3, and so does index 263. Such repeats differ only in position.
    for (size_t i = 0; i < tokens.size(); ++i) tokens[i] = int32_t((i * 37) % 256);
    const auto whole = lastLogits(*model, tokens);  // two steps: 512 + 88
    auto seq = model->newSequence();
    std::vector<float> logits(static_cast<size_t>(model->vocabularySize()));
    std::span<const int32_t> all(tokens);
    // Splitting at 300 puts the boundary somewhere other than the 512 of the single call, and
    // neither half needs a second step. The results agree only if positions carry on across both
    // kinds of boundary.
    ASSERT_TRUE(model->forward(*seq, all.subspan(0, 300), {}, nullptr, logits.data()));
    ASSERT_TRUE(model->forward(*seq, all.subspan(300), {}, nullptr, logits.data()));
    EXPECT_LT(qxtest::relativeError(logits, asDouble(whole)), 1e-4);
}

TEST(Encoder, MatchesTheNumpyReferenceAcrossTheSlidingWindow) {
    ExactKernels exact;
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    qxtest::TempFolder dir;
    // With an input no longer than the window, windowed and full attention would give the same
    // result and a wrong window would go unnoticed.
    const std::vector<int32_t> tokens{72,  101, 108, 108, 111, 44, 32,
                                      109, 111, 110, 100, 111, 256};  // longer than the window
    for (int bits : {0, 4}) {
        const auto folder = dir.path() / ("bits" + std::to_string(bits));
        qxtest::TinyEncoder options;
        options.quantizedBits = bits;
        qxtest::writeTinyEncoder(folder, options);
        auto model = openEncoder(folder);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->outputSize(), options.projection);
        auto v = model->embed(tokens, nullptr);
        ASSERT_TRUE(v) << v.error().message;
        auto expected = qxtest::referenceOutput({"encoder", folder.string(), qxtest::joined(tokens)});
        EXPECT_LT(qxtest::relativeError(*v, expected), 2e-4) << "bits " << bits;
    }
}

TEST(Encoder, QuantizedAgreesWithFloatAndVectorsHaveUnitLength) {
    qxtest::TempFolder dir;
    qxtest::TinyEncoder options;
    qxtest::writeTinyEncoder(dir.path() / "float", options);
    options.quantizedBits = 4;
    qxtest::writeTinyEncoder(dir.path() / "quantized", options);
    auto f = openEncoder(dir.path() / "float");
    auto q = openEncoder(dir.path() / "quantized");
    ASSERT_TRUE(f && q);
    const std::vector<int32_t> tokens{65, 66, 67, 68, 69, 70, 71};
    auto fv = f->embed(tokens, nullptr), qv = q->embed(tokens, nullptr);
    ASSERT_TRUE(fv && qv);
    EXPECT_LT(qxtest::relativeError(*qv, asDouble(*fv)), 1e-4);
    // Sums the squares without a root, which is 1 exactly when the length is 1. The test does no
    // scaling itself, so embed must return vectors already normalised.
    double norm = 0.0;
    for (float x : *qv) norm += double(x) * x;
    EXPECT_NEAR(norm, 1.0, 1e-5);
}

TEST(ModelLoading, ReportsUnsupportedArchitecturesMissingWeightsAndBadTokens) {
    qxtest::TempFolder dir;
    qxtest::writeTinyDecoder(dir.path(), {});
    {
        auto f = ModelFolder::open(dir.path());
        ASSERT_TRUE(f);
        EXPECT_FALSE(loadEncoderModel(*f));  // a decoder is not an encoder
        auto m = loadLanguageModel(*f);
        ASSERT_TRUE(m);
        auto seq = (*m)->newSequence();
        std::vector<float> logits(static_cast<size_t>((*m)->vocabularySize()));
        // The valid 5 comes before the invalid 9999, so the zero length checked below shows that a
        // refused call does not advance the sequence even past its good tokens.
        const std::vector<int32_t> outOfRange{5, 9999};
        EXPECT_FALSE((*m)->forward(*seq, outOfRange, {}, nullptr, logits.data()));
        EXPECT_EQ(seq->length, 0);
    }
    auto config = nlohmann::json::parse(std::ifstream(dir.path() / "config.json"));
    config["model_type"] = "qwen3_next";  // a real architecture we do not run
    // The temporary stream closes at the end of this statement, so the new config is fully on disk
    // before the folder is opened again.
    std::ofstream(dir.path() / "config.json", std::ios::trunc) << config.dump();
    {
        // Opening still succeeds with an unknown architecture; the refusal comes from the loader.
        auto f = ModelFolder::open(dir.path());
        ASSERT_TRUE(f);
        auto m = loadLanguageModel(*f);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message, "Architettura del modello non supportata: qwen3_next");
    }
    // A model whose layer 1 lost a tensor.
    qxtest::TempFolder broken;
    qxtest::TinyDecoder options;
    options.layers = 1;
    qxtest::writeTinyDecoder(broken.path(), options);
    // The config object still carries the unsupported type from the case above, so it has to be
    // set back or the load would fail for that reason. Claiming two layers over weights written
    // for one leaves layers.1 without tensors.
    config["model_type"] = "qwen3";
    config["num_hidden_layers"] = 2;
    std::ofstream(broken.path() / "config.json", std::ios::trunc) << config.dump();
    auto f = ModelFolder::open(broken.path());
    ASSERT_TRUE(f);
    auto m = loadLanguageModel(*f);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().message.find("layers.1"), std::string::npos) << m.error().message;
    EXPECT_FALSE(ModelFolder::open(dir.path() / "missing"));
}

TEST(ModelLoading, AConfigThatIsThereButUnusableIsInvalidNotMissing) {
    qxtest::TempFolder dir;
    qxtest::writeTinyDecoder(dir.path(), {});
    const auto config = dir.path() / "config.json";
    std::filesystem::remove(config);
    auto missing = ModelFolder::open(dir.path());
    ASSERT_FALSE(missing);
    // rfind with start 0 can match only at the beginning, so this is a prefix test and the rest of
    // the message may vary.
    EXPECT_EQ(missing.error().message.rfind("Configurazione del modello mancante", 0), 0u) << missing.error().message;

    // A FIFO (never waited on), then a 1 GiB sparse file in its place.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    // A plain open of a FIFO for reading blocks until a writer appears, and there is none here. A
    // loader that did so would hang this test rather than fail it.
    auto fifo = ModelFolder::open(dir.path());
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message.rfind("Configurazione del modello non valida", 0), 0u) << fifo.error().message;
    // The FIFO must go first: opening it for writing below would block for lack of a reader.
    std::filesystem::remove(config);
    { std::ofstream(config) << "{}"; }
    // Grows the two-byte file to 1,073,741,824 bytes; the added part reads as zeros. The refusal
    // must be reported as an invalid config, not a missing one.
    std::filesystem::resize_file(config, std::uintmax_t(1) << 30);
    auto huge = ModelFolder::open(dir.path());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message.rfind("Configurazione del modello non valida", 0), 0u) << huge.error().message;
}

TEST(ModelLoading, RefusesConfigValuesOfTheWrongTypeOrRangeAsAnUnusableModel) {
    qxtest::TempFolder dir;
    qxtest::TinyDecoder options;
    options.quantizedBits = 4;
    qxtest::writeTinyDecoder(dir.path(), options);
    const auto original = nlohmann::json::parse(std::ifstream(dir.path() / "config.json"));
    const struct {
        const char* pointer;
        nlohmann::json value;
    } cases[] = {
        {"/quantization/group_size", "64"},
        {"/quantization/group_size", 0},
        {"/quantization/group_size", -64},
        {"/quantization/bits", 4.5},
        {"/quantization", "4bit"},
        {"/hidden_size", "64"},
        {"/hidden_size", 0},
        {"/hidden_size", 1e300},
        {"/num_attention_heads", 0},
        {"/num_key_value_heads", 3},
        {"/num_key_value_heads", 8},
        {"/head_dim", 15},
        {"/head_dim", int64_t(1) << 40},
        {"/num_hidden_layers", -1},
        {"/intermediate_size", nullptr},
        {"/rms_norm_eps", -1.0},
        {"/rope_theta", "big"},
        {"/tie_word_embeddings", 1},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh copy of the good config, so exactly one value is wrong at
        // a time. The weights on disk stay the same throughout.
        nlohmann::json config = original;
        config[nlohmann::json::json_pointer(c.pointer)] = c.value;
        std::ofstream(dir.path() / "config.json", std::ios::trunc) << config.dump();
        auto f = ModelFolder::open(dir.path());
        // A bad value may be refused while opening the folder or while loading the model, and
        // either is accepted. A model that loads yields "loaded", which lacks the expected phrase
        // and so fails the check with the offending value printed.
        std::string message = f ? "" : f.error().message;
        if (f) {
            auto m = loadLanguageModel(*f);
            if (m)
                message = "loaded";
            else
                message = m.error().message;
        }
        EXPECT_NE(message.find("Configurazione del modello"), std::string::npos)
            << c.pointer << " = " << c.value.dump() << " gave: " << message;
    }
    // A FIFO in place of config.json is refused at once instead of blocking the load.
    std::filesystem::remove(dir.path() / "config.json");
    ASSERT_EQ(::mkfifo((dir.path() / "config.json").c_str(), 0600), 0);
    EXPECT_FALSE(ModelFolder::open(dir.path()));
}

TEST(GuidedDecoding, TinyDecoderWritesADecodableCardUnderTheGrammar) {
    // The byte-level ids of the tiny vocabulary are the bytes themselves, so the grammar can be
    // compiled without a tokenizer; this is the describer's decoding loop on the real runtime.
    qxtest::TempFolder dir;
    for (int bits : {0, 4}) {
        const auto folder = writeTinyDecoderWithBits(dir.path(), bits);
        auto model = openDecoder(folder);
        ASSERT_TRUE(model);
        qx::TokenVocabulary vocabulary;
        // A token's index in tokenBytes is its id, so byte b must land at index b. The
        // count-and-char constructor also keeps byte 0 as a one-character string. The three
        // special ids pushed next must continue from 256 in that order.
        for (int b = 0; b < 256; ++b) vocabulary.tokenBytes.push_back(std::string(1, char(b)));
        for (int id : {qxtest::tiny::kEndOfText, qxtest::tiny::kImStart, qxtest::tiny::kImEnd}) {
            vocabulary.tokenBytes.push_back("<special>");
            vocabulary.specialIds.push_back(id);
        }
        vocabulary.endOfSequenceIds = {qxtest::tiny::kImEnd};
        auto grammar = qx::TokenGrammar::compile(qx::FileCard::jsonSchema(), vocabulary);
        ASSERT_TRUE(grammar) << grammar.error().message;
        qx::ConstrainedDecoder decoder(*grammar);
        auto seq = model->newSequence();
        std::vector<float> logits(static_cast<size_t>(model->vocabularySize()));
        bool first = true;
        // The first call puts the prompt before the appended tokens; later calls send only the new
        // ones, since the sequence already holds the rest and a repeated prompt would be added
        // again. The returned span points into logits, so the next call overwrites it. A failed
        // forward is reported as an empty span.
        auto step = [&](std::span<const int32_t> append) -> std::span<const float> {
            std::vector<int32_t> tokens;
            if (first) tokens = kPrompt;
            first = false;
            tokens.insert(tokens.end(), append.begin(), append.end());
            if (!model->forward(*seq, tokens, {}, nullptr, logits.data())) return {};
            return logits;
        };
        qx::ConstrainedDecoder::Settings settings;
        // Ordinary tokens are one byte each here, so this limits the card to 320 bytes of text.
        settings.maxTokens = 320;
        auto out = decoder.generate(step, settings);
        ASSERT_TRUE(out) << out.error().message;
        // Decoding the text checks the result independently of the grammar that shaped it: the
        // card must be complete, not just a valid beginning.
        EXPECT_TRUE(qx::FileCard::decode(out->text)) << out->text;
    }
}

}  // namespace
