// The multimodal Gemma embedding model on a tiny generated copy: text and picture paths against
// the numpy reference, batching, picture sizes, load errors, and the full-size repository
// layout mapped tensor by tensor over a sparse file.
#include "GemmaRealLayout.h"
#include "QXAI/GemmaEmbeddingModel.h"
#include "QXAI/MemoryBudget.h"
#include "QXAI/Runtime/FewTokenKernel.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/GemmaEncoder.h"
#include "QXAI/Runtime/Models/GemmaVisionTower.h"
#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/GemmaPanels.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Ops/Layers.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXAI/Tokenizer/Tokenizer.h"
#include "RuntimeTestSupport.h"
#include "TinyGemmaEmbedder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <tuple>

using namespace qx::runtime;
using qxtest::ExactKernels;
using qxtest::TinyGemmaEmbedder;

namespace {

// "<bos>Ciao, mondo intero!<eos>": longer than the sliding window on both sides.
const std::vector<int32_t> kText{TinyGemmaEmbedder::bos, 67, 105, 97, 111, 44, 32, 109, 111, 110, 100, 111, 32, 105, 33,
                                 TinyGemmaEmbedder::eos};

// Writes tiny models into a temporary folder and opens them for the tests. The usual path is
// write, open, then encoder; picture tests also load a vision tower, which needs the configuration
// read by the text encoder. The tests then compare vectors with an outside reference, with another
// kernel path or with the same input run alone.
struct GemmaFixture : ::testing::Test {
    qxtest::TempFolder dir;

    // The name lets one test keep several models side by side, such as "bits0" and "bits4".
    std::filesystem::path write(const TinyGemmaEmbedder& options, const std::string& name = "model") {
        const auto folder = dir.path() / name;
        qxtest::writeTinyGemmaEmbedder(folder, options);
        return folder;
    }
    static ModelFolder open(const std::filesystem::path& folder) {
        auto f = ModelFolder::open(folder);
        EXPECT_TRUE(f) << (f ? "" : f.error().message);
        return std::move(*f);
    }
    // Returns null after recording the failure, so a test can stop at its own assertion before
    // using the encoder.
    static std::unique_ptr<GemmaEncoder> encoder(const ModelFolder& f) {
        auto m = GemmaEncoder::load(f);
        EXPECT_TRUE(m) << (m ? "" : m.error().message);
        return m ? std::move(*m) : nullptr;
    }
};

qx::RgbImage randomPicture(int w, int h, uint32_t seed) {
    // The standard fixes the sequence of this generator, so a seed gives the same picture on each
    // platform and a failure can be repeated.
    std::mt19937 rng(seed);
    qx::RgbImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(size_t(w) * size_t(h) * 3);
    for (auto& p : image.pixels) p = uint8_t(rng() & 0xff);
    return image;
}

double norm(const std::vector<float>& v) {
    double s = 0.0;
    for (float x : v) s += double(x) * x;
    return std::sqrt(s);
}

// Runs one text through the same model stored as floats and in four bits, and compares each result
// with an independent implementation that reads the same folder.
TEST_F(GemmaFixture, TextPathMatchesTheNumpyReferenceInFloatAndFourBitForm) {
    // While this object lives the bf16 products are off. Their rounding alone could exceed the
    // 2e-4 allowed below; the tests that do use them allow 2e-2.
    ExactKernels exact;
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    for (int bits : {0, 4}) {
        TinyGemmaEmbedder options;
        options.quantizedBits = bits;
        const auto folder = write(options, "bits" + std::to_string(bits));
        const ModelFolder f = open(folder);
        auto generic = loadEncoderModel(f);  // the architecture table finds it by model type
        ASSERT_TRUE(generic) << generic.error().message;
        EXPECT_EQ((*generic)->outputSize(), options.projection);
        // The null argument means that no picture rows replace token embeddings.
        auto v = (*generic)->embed(kText, nullptr);
        ASSERT_TRUE(v) << v.error().message;
        auto expected =
            qxtest::referenceOutputOf("gemma_embedding_reference.py", {"text", folder.string(), qxtest::joined(kText)});
        EXPECT_LT(qxtest::relativeError(*v, expected), 2e-4) << "bits " << bits;
    }
}

// Compares the picture path with the reference: the tower turns pixels into rows, and the text
// encoder reads those rows in place of the image tokens.
TEST_F(GemmaFixture, PicturePathMatchesTheNumpyReference) {
    ExactKernels exact;
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    TinyGemmaEmbedder options;
    const auto folder = write(options);
    const ModelFolder f = open(folder);
    auto text = encoder(f);
    ASSERT_TRUE(text);
    auto tower = GemmaVisionTower::load(f, text->config());
    ASSERT_TRUE(tower) << tower.error().message;

    // 24 × 16 pixels is already the model's size: 6 × 4 patches, pooled to 3 × 2 soft tokens.
    const qx::RgbImage picture = randomPicture(24, 16, 5);
    auto features = (*tower)->encode(picture);
    ASSERT_TRUE(features) << features.error().message;
    EXPECT_EQ(features->tokens, 6);
    EXPECT_EQ(features->gridWidth, 3);
    EXPECT_EQ(features->gridHeight, 2);

    // The start of the input up to the image marker, five ids. The picture rows therefore begin at
    // position 5.
    std::vector<int32_t> ids{TinyGemmaEmbedder::bos, 116, 58, 32, TinyGemmaEmbedder::imageStart};
    // Takes the position from the current length, so it must be built before the image tokens are
    // appended. It points into the rows of the features, which have to stay alive until the
    // embedding is done.
    InjectedEmbeddings injected{int(ids.size()), features->tokens, features->rows.data()};
    // One placeholder for each soft token, the six checked above. The rows and the placeholders
    // must match in number and place.
    ids.insert(ids.end(), 6, TinyGemmaEmbedder::imageToken);
    for (int32_t t : {TinyGemmaEmbedder::imageEnd, 120, TinyGemmaEmbedder::eos}) ids.push_back(t);
    auto v = text->embed(ids, &injected);
    ASSERT_TRUE(v) << v.error().message;

    // Bare pixel bytes without a header, which is why the width and height are passed to the
    // reference separately.
    const auto raw = dir.path() / "picture.rgb";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the reference reads it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.pixels.data()), std::streamsize(picture.pixels.size()));
    auto expected = qxtest::referenceOutputOf("gemma_embedding_reference.py",
                                              {"image", folder.string(), qxtest::joined(ids), raw.string(), "24", "16"});
    EXPECT_LT(qxtest::relativeError(*v, expected), 2e-4);
}

// A picture's input: <bos>, the task prompt as the chat template writes a system message (the
// template's own leading <bos> text dropped), <boi>, the soft tokens, <eoi>, the text, <eos>.
TEST_F(GemmaFixture, PictureInputCarriesThePromptAsTheTemplatesSystemTurn) {
    TinyGemmaEmbedder options;
    const auto folder = write(options);
    // Installs a chat template that itself writes the beginning token first, the case in which
    // that token could end up in the input twice.
    qxtest::tiny::writeTokenizer(folder, "<|im_end|>", false, qxtest::tiny::tokenizerJson(),
                                 "{{ bos_token }}{% for m in messages %}<|im_start|>{{ m['role'] }}\n"
                                 "{{ m['content'] }}<|im_end|>\n{% endfor %}");
    auto tokenizerConfig = nlohmann::json::parse(std::ifstream(folder / "tokenizer_config.json"));
    // Gives the template a visible text for its beginning token. If it were not dropped, extra ids
    // would stand before the system turn and the vectors would differ.
    tokenizerConfig["bos_token"] = "<|endoftext|>";
    std::ofstream(folder / "tokenizer_config.json", std::ios::trunc) << tokenizerConfig.dump();
    auto tokenizer = qx::Tokenizer::load(folder);
    ASSERT_TRUE(tokenizer) << tokenizer.error().message;

    const ModelFolder f = open(folder);
    auto model = qx::loadEmbeddingModel(f, *tokenizer, true);
    ASSERT_TRUE(model) << model.error().message;
    const qx::RgbImage picture = randomPicture(24, 16, 3);
    qx::EmbeddingInput input;
    input.images.push_back({picture, {}});
    // Asks for the full output width, so the result can be compared with the encoder's own output
    // without any shortening.
    auto v = (*model)->embed(input, qx::EmbeddingTask::document, options.projection);
    ASSERT_TRUE(v) << v.error().message;

    // The sequence the template should give for one system message: the start mark, the role, a
    // line break, the prompt, the end mark and a line break.
    std::vector<int32_t> ids{TinyGemmaEmbedder::bos, qxtest::tiny::kImStart};
    // In the tiny tokenizer an ordinary character is its own byte value, so a cast gives the id.
    for (char ch : std::string("system\ntitle: none | text: ")) ids.push_back(int32_t(uint8_t(ch)));
    ids.push_back(qxtest::tiny::kImEnd);
    ids.push_back('\n');
    ids.push_back(TinyGemmaEmbedder::imageStart);
    auto text = encoder(f);
    auto tower = GemmaVisionTower::load(f, text->config());
    ASSERT_TRUE(text && tower);
    auto features = (*tower)->encode(picture);
    ASSERT_TRUE(features);
    // The length at this moment is the position right after the image start mark, where the first
    // soft token goes.
    InjectedEmbeddings injected{int(ids.size()), features->tokens, features->rows.data()};
    ids.insert(ids.end(), size_t(features->tokens), TinyGemmaEmbedder::imageToken);
    ids.push_back(TinyGemmaEmbedder::imageEnd);
    // Follows the image end mark directly because the input has no text of its own.
    ids.push_back(TinyGemmaEmbedder::eos);
    auto expected = text->embed(ids, &injected);
    ASSERT_TRUE(expected);
    // Much tighter than in the reference tests, and without switching kernels: both sides run the
    // same code on the same ids.
    EXPECT_LT(qxtest::relativeError(*v, {expected->begin(), expected->end()}), 1e-5);
}

// Puts inputs of 5, 16 and 3 tokens into one batch and compares each vector with that of a single
// call. Positions, masks or pooling that leaked between inputs would show here.
TEST_F(GemmaFixture, BatchedInputsGiveTheVectorsOfEachInputAlone) {
    ExactKernels exact;  // short inputs take the matrix-vector kernels, batches the panel ones
    TinyGemmaEmbedder options;
    // The opened folder is a temporary that is gone after this statement, so the encoder has to
    // keep alive whatever it still needs of the weights.
    auto model = encoder(open(write(options)));
    ASSERT_TRUE(model);
    const std::vector<int32_t> a(kText.begin(), kText.begin() + 5),
        b = kText, c{TinyGemmaEmbedder::bos, 65, TinyGemmaEmbedder::eos};
    const EncoderInput inputs[] = {{a}, {b}, {c}};
    auto batch = model->embedBatch(inputs);
    ASSERT_TRUE(batch) << batch.error().message;
    ASSERT_EQ(batch->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        auto alone = model->embed(inputs[i].tokens, nullptr);
        ASSERT_TRUE(alone);
        EXPECT_LT(qxtest::relativeError((*batch)[i], {alone->begin(), alone->end()}), 1e-5) << "input " << i;
        EXPECT_NEAR(norm((*batch)[i]), 1.0, 1e-5);
    }
    // Shows that different inputs really give different vectors; otherwise mixed-up results would
    // pass the loop above.
    EXPECT_GT(qxtest::relativeError((*batch)[0], {(*batch)[1].begin(), (*batch)[1].end()}), 1e-2);

    // Valid ids run from 0 to the vocabulary size minus one, so this is the first one out of
    // range.
    const std::vector<int32_t> unknown{TinyGemmaEmbedder::bos, TinyGemmaEmbedder::vocab};
    const EncoderInput bad[] = {{a}, {unknown}};
    // The batch has a single result for all its inputs, so one bad id fails it as a whole, the
    // good input included.
    EXPECT_FALSE(model->embedBatch(bad));
    EXPECT_FALSE(model->embed({}, nullptr));
}

// Runs the default kernels and the exact ones on two input lengths, chosen so that both ways of
// multiplying are used.
TEST_F(GemmaFixture, Bf16PathsForFewAndManyTokensAgreeWithTheExactKernels) {
    if (!kernels::bf16Prefill()) GTEST_SKIP() << "no AVX-512 BF16";
    auto model = encoder(open(write(TinyGemmaEmbedder{})));
    ASSERT_TRUE(model);
    std::vector<int32_t> many{TinyGemmaEmbedder::bos};
    // The ids lie between 32 and 121. Since 7 and 90 share no factor, the 45 values are all
    // different.
    for (int i = 0; i < 45; ++i) many.push_back(32 + (i * 7) % 90);
    many.push_back(TinyGemmaEmbedder::eos);
    for (const std::vector<int32_t>* tokens :
         std::initializer_list<const std::vector<int32_t>*>{&kText, &many}) {  // 16 tokens: a row at a time; 47: panels
        auto fast = model->embed(*tokens, nullptr);
        // Optional because the value is assigned inside the inner scope, which limits the exact
        // kernels to that one call.
        std::optional<qx::Result<std::vector<float>>> exact;
        {
            ExactKernels e;
            exact = model->embed(*tokens, nullptr);
        }
        ASSERT_TRUE(fast && *exact);
        // A bf16 number carries 8 significant bits, so single values are off by up to about 0.4
        // percent, and the layers add to that.
        EXPECT_LT(qxtest::relativeError(*fast, {(*exact)->begin(), (*exact)->end()}), 2e-2)
            << tokens->size() << " tokens";
    }
}

// The same comparison for the vision tower, with more patches than the default picture has.
TEST_F(GemmaFixture, Bf16VisionPathAgreesWithTheExactKernels) {
    if (!kernels::bf16Prefill()) GTEST_SKIP() << "no AVX-512 BF16";
    TinyGemmaEmbedder options;
    options.softTokens = 64;  // 256 patches: enough tokens to split the products by rows too
    const ModelFolder f = open(write(options));
    auto text = encoder(f);
    auto tower = GemmaVisionTower::load(f, text->config());
    ASSERT_TRUE(text && tower);
    // The budget of 256 patches of 4 × 4 pixels is 4096 pixels. A 40 × 30 picture grows by about
    // 1.85 to 73.9 × 55.4, cut to multiples of 8: 72 × 48, or 9 × 6 = 54 tokens. The 64 × 64
    // picture fits exactly and gives 8 × 8 = 64.
    for (auto [w, h, tokens] : {std::tuple{40, 30, 54}, std::tuple{64, 64, 64}}) {
        const qx::RgbImage picture = randomPicture(w, h, 8);
        auto fast = (*tower)->encode(picture);
        std::optional<qx::Result<ImageFeatures>> exact;
        {
            ExactKernels e;
            exact = (*tower)->encode(picture);
        }
        ASSERT_TRUE(fast && *exact);
        EXPECT_EQ(fast->tokens, tokens);
        // Unit-scale attention over normed heads is sharp: bf16 rounding moves the result by a
        // few percent, a wrong panel by its whole size.
        EXPECT_LT(qxtest::relativeError(fast->rows, {(*exact)->rows.begin(), (*exact)->rows.end()}), 6e-2)
            << w << "x" << h;
    }
}

// Lowers the memory limit under two loaded models and expects errors from both, then checks that
// the encoder works again once the limit is back.
TEST_F(GemmaFixture, ScratchBeyondTheMemoryLimitIsRefusedInsteadOfAllocated) {
    TinyGemmaEmbedder options;
    const ModelFolder f = open(write(options));
    auto text = encoder(f);
    auto tower = GemmaVisionTower::load(f, text->config());
    ASSERT_TRUE(text && tower);
    auto& limits = qx::RuntimeLimits::shared();
    // The limits are shared by the whole process, so the old value is kept to be put back.
    const int64_t before = limits.memoryLimitBytes();
    // Leaves 4096 bytes beyond what is in use now. The models are loaded before this, so what runs
    // short is the working memory of the calls.
    limits.setMemoryLimitBytes(limits.activeBytes() + 4096);
    auto v = text->embed(kText, nullptr);
    auto features = (*tower)->encode(randomPicture(24, 16, 1));
    // Restored before the assertions: a failing one leaves the function, and later tests would
    // then run under the tiny limit.
    limits.setMemoryLimitBytes(before);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "Memoria del modello esaurita");
    EXPECT_FALSE(features);
    // The refused call must not have left the encoder in a broken state or kept memory counted.
    EXPECT_TRUE(text->embed(kText, nullptr));
}

// Checks the size chosen for a picture: sides in whole pooled blocks of 3 × 16 = 48 pixels, close
// to the original shape, within the patches that the soft tokens allow.
TEST(GemmaImageSize, KeepsTheAspectRatioWithinThePatchBudget) {
    GemmaVisionConfig c;  // 16-pixel patches pooled 3 × 3, 280 soft tokens
    const struct {
        int w, h, tokens, outW, outH;
    } cases[] = {
        {512, 512, 280, 768, 768}, {448, 448, 280, 768, 768},  {512, 512, 140, 528, 528},
        {512, 512, 70, 384, 384},  {448, 149, 280, 1392, 432}, {48, 48, 280, 768, 768},
    };
    // For 448 × 149 with 280 tokens the budget is 280 × 9 × 256 = 645120 pixels, a scale of about
    // 3.11. That gives 1392.7 × 463.2, cut to 1392 × 432, which is 29 × 9 = 261 tokens.
    for (const auto& k : cases) {
        c.softTokens = k.tokens;
        const ImageSide s = gemmaImageSize(k.w, k.h, c);
        EXPECT_EQ(s.width, k.outW) << k.w << "x" << k.h << " @" << k.tokens;
        EXPECT_EQ(s.height, k.outH) << k.w << "x" << k.h << " @" << k.tokens;
    }
    c.softTokens = 280;
    // Shapes so thin that rounding down would make the short side zero. It must stay at 48
    // instead, and the long side must then give way to keep the budget.
    for (auto [w, h] : {std::pair{10000, 10}, std::pair{7, 5000}, std::pair{1, 1}}) {
        const ImageSide s = gemmaImageSize(w, h, c);
        EXPECT_EQ(s.width % 48, 0);
        EXPECT_EQ(s.height % 48, 0);
        EXPECT_GE(std::min(s.width, s.height), 48);
        // Nine patches make one soft token, so 280 tokens allow 2520 patches. With a height of 48,
        // three patches, the width can reach at most 840 patches.
        EXPECT_LE((s.width / 16) * (s.height / 16), 280 * 9) << w << "x" << h;
    }
    // Resampling keeps a flat colour flat and hits the asked size.
    qx::RgbImage flat;
    flat.width = 30;
    flat.height = 20;
    flat.pixels.assign(30 * 20 * 3, 77);
    // One enlargement and one reduction. Filter weights that did not add up to one, for example at
    // the edges, would change the value 77.
    for (auto [w, h] : {std::pair{96, 48}, std::pair{10, 7}}) {
        const qx::RgbImage r = resizeRgb(flat, w, h);
        ASSERT_TRUE(r.isValid());
        EXPECT_EQ(r.width, w);
        for (uint8_t p : r.pixels) ASSERT_EQ(p, 77);
    }
}

// Edits one thing in a valid configuration per case and expects a matching error instead of a
// loaded model. The end shows that a missing vision part concerns the tower alone.
TEST_F(GemmaFixture, LoadingRefusesBrokenConfigsAndMissingParts) {
    TinyGemmaEmbedder options;
    const auto folder = write(options);
    auto config = qxtest::tinyGemmaConfig(options);

    const struct {
        const char* what;
        // Applied to a fresh copy of the valid configuration, so the cases do not build on each
        // other.
        std::function<void(nlohmann::json&)> edit;
        const char* message;
    } cases[] = {
        {"heads that do not share key/value heads",
         [](nlohmann::json& c) { c["text_config"]["num_key_value_heads"] = 3; }, "non valida"},
        {"a negative width", [](nlohmann::json& c) { c["text_config"]["hidden_size"] = -64; }, "non valida"},
        {"no layer count", [](nlohmann::json& c) { c["text_config"].erase("num_hidden_layers"); }, "incompleta"},
        {"an unknown layer kind", [](nlohmann::json& c) { c["text_config"]["layer_types"][0] = "chunked"; },
         "non valida"},
        {"more layers than weights",
         [](nlohmann::json& c) {
             // The list of layer kinds is removed as well, since its old length could be refused
             // first. The error expected here is about a weight, which means that the
             // configuration itself was accepted.
             c["text_config"]["num_hidden_layers"] = 6;
             c["text_config"].erase("layer_types");
         },
         "per_layer_model_projection"},
    };
    for (const auto& k : cases) {
        nlohmann::json edited = config;
        k.edit(edited);
        // Overwrites the file and closes it within the statement, so the folder opened next reads
        // the edited version.
        std::ofstream(folder / "config.json", std::ios::trunc) << edited.dump();
        auto m = GemmaEncoder::load(open(folder));
        ASSERT_FALSE(m) << k.what;
        // Looks for a part of the message, because the messages may also carry a name or other
        // details.
        EXPECT_NE(m.error().message.find(k.message), std::string::npos) << k.what << ": " << m.error().message;
    }
    // Starts again from the unedited configuration. The text encoder must load without a vision
    // section, while the tower must refuse.
    config.erase("vision_config");
    std::ofstream(folder / "config.json", std::ios::trunc) << config.dump();
    const ModelFolder f = open(folder);
    auto text = encoder(f);
    ASSERT_TRUE(text);
    EXPECT_FALSE(GemmaVisionTower::load(f, text->config()));
}

// Loads text encoder and tower from a folder with the full tensor list but no weight data, so it
// checks names, shapes and configuration, not values. It then asks the store which tensors were
// read.
TEST(GemmaLayout, TheShippedRepositoryLoadsAndEveryTensorButAudioIsRead) {
    qxtest::TempFolder dir;
    const auto layout = qxtest::gemmaRealLayout();
    ASSERT_TRUE(qxtest::writeModelLayout(dir.path(), layout, nullptr));  // a sparse file: no data written
    auto f = ModelFolder::open(dir.path());
    ASSERT_TRUE(f) << f.error().message;
    auto text = GemmaEncoder::load(*f);
    ASSERT_TRUE(text) << text.error().message;
    auto vision = GemmaVisionTower::load(*f, (*text)->config());
    ASSERT_TRUE(vision) << vision.error().message;

    const auto& c = (*text)->config();
    EXPECT_EQ((*text)->outputSize(), 768);
    EXPECT_EQ(c.window, 512);
    // Each sixth layer, with index 5, 11, 17 and 23, attends to the whole input and has one
    // key/value head of width 512. The others use the sliding window with two of width 256.
    for (int i = 0; i < 24; ++i) {
        const bool full = i % 6 == 5;
        EXPECT_EQ(c.sliding[size_t(i)], !full) << "layer " << i;
        EXPECT_EQ(c.attention[size_t(i)].headDim, full ? 512 : 256) << "layer " << i;
        EXPECT_EQ(c.attention[size_t(i)].kvHeads, full ? 1 : 2) << "layer " << i;
    }
    EXPECT_EQ(c.fullRope.partial, 1.0);  // full layers turn their whole head
    EXPECT_EQ(c.fullRope.theta, 1e6);
    EXPECT_EQ(c.slidingRope.theta, 1e4);
    EXPECT_EQ(c.imageToken, 258880);
    EXPECT_EQ(c.imageStart, 255999);
    EXPECT_EQ(c.imageEnd, 258882);
    EXPECT_FALSE((*vision)->config().clippedLinears);
    EXPECT_EQ((*vision)->config().softTokens, 280);
    // Agrees with the size test above for the same picture and 280 tokens, this time with the
    // configuration from the repository.
    EXPECT_EQ(gemmaImageSize(448, 448, (*vision)->config()).width, 768);

    // What the store saw read, not what the loaders say they read: only audio stays untouched.
    std::vector<std::string> unreadBesidesAudio;
    // Calling rfind with position 0 looks at the start of the name alone, so it is a prefix test.
    for (const auto& name : f->tensors().unreadNames())
        if (name.rfind("audio_tower.", 0) != 0 && name.rfind("embed_audio.", 0) != 0)
            unreadBesidesAudio.push_back(name);
    // The message after the check is built only when it fails, so front() is not reached while the
    // list is empty.
    EXPECT_TRUE(unreadBesidesAudio.empty()) << unreadBesidesAudio.size() << " unread, first "
                                            << unreadBesidesAudio.front();
    // The opposite direction: loading must not touch audio tensors, since the two models have no
    // use for them.
    for (const auto& name : f->tensors().readNames())
        EXPECT_TRUE(name.rfind("audio_tower.", 0) != 0 && name.rfind("embed_audio.", 0) != 0) << name;
    // 4-bit text encoder and bf16 tower, as shipped.
    EXPECT_LT((*text)->weightBytes(), size_t(260) << 20);
    EXPECT_GT((*vision)->weightBytes(), size_t(300) << 20);
}

// A loader that skips a shipped tensor, or asks for a name the repository lacks, fails the check.
TEST(GemmaLayout, ATensorLeftUnreadOrMissingIsCaught) {
    qxtest::TempFolder dir;
    auto layout = qxtest::gemmaRealLayout();
    layout.tensors.push_back({"language_model.layers.3.ple_block.extra_norm.weight", DType::bf16, {512}});
    ASSERT_TRUE(qxtest::writeModelLayout(dir.path() / "extra", layout, nullptr));
    auto f = ModelFolder::open(dir.path() / "extra");
    // The extra tensor does not stop the load. Nothing but the list of unread names gives it away.
    ASSERT_TRUE(f && GemmaEncoder::load(*f));
    const auto unread = f->tensors().unreadNames();
    EXPECT_NE(std::find(unread.begin(), unread.end(), "language_model.layers.3.ple_block.extra_norm.weight"),
              unread.end());

    // The names the loader used to ask for (no "ple." / "ple_block.") are not the shipped ones.
    layout = qxtest::gemmaRealLayout();
    // The prefix "language_model.ple." has 19 characters. For example,
    // "language_model.ple.per_layer_model_projection.weight" becomes
    // "language_model.per_layer_model_projection.weight".
    for (auto& t : layout.tensors)
        if (t.name.rfind("language_model.ple.", 0) == 0) t.name.replace(0, 19, "language_model.");
    ASSERT_TRUE(qxtest::writeModelLayout(dir.path() / "renamed", layout, nullptr));
    auto g = ModelFolder::open(dir.path() / "renamed");
    ASSERT_TRUE(g);
    auto m = GemmaEncoder::load(*g);
    ASSERT_FALSE(m);
    // The error names the tensor that was asked for, so the mismatch can be found without a
    // debugger.
    EXPECT_EQ(m.error().message, "Pesi del modello non validi: language_model.ple.per_layer_model_projection.weight");
}

// "per_layer_config" keys the wide layers by index, with or without a leading zero; its values
// win over the defaults and over "global_head_dim".
TEST(GemmaLayout, PerLayerAttentionShapesComeFromTheConfig) {
    qxtest::TempFolder dir;
    const auto folder = dir.path();
    // A layout without tensors is enough to open the folder; the lambda below replaces its
    // configuration on each call.
    ASSERT_TRUE(qxtest::writeModelLayout(folder, {nlohmann::json::object(), {}}, nullptr));
    const auto read = [&](const nlohmann::json& text) -> qx::Result<GemmaTextConfig> {
        std::ofstream(folder / "config.json", std::ios::trunc) << nlohmann::json{{"text_config", text}}.dump();
        auto f = ModelFolder::open(folder);
        if (!f) return f.error();
        return readGemmaTextConfig(*f);
    };
    // The defaults are two key/value heads of width 16. The wider global width of 24 must lose
    // against the entry for layer 5 set below.
    nlohmann::json text = {{"hidden_size", 64},        {"intermediate_size", 128},      {"num_hidden_layers", 6},
                           {"vocab_size", 100},         {"num_attention_heads", 4},      {"num_key_value_heads", 2},
                           {"head_dim", 16},            {"sliding_window", 8},           {"hidden_size_per_layer_input", 8},
                           {"global_head_dim", 24}};
    // Layer 5 is named without a leading zero and layer 1 with one. Layer 1 changes its width
    // alone and keeps the default of two key/value heads.
    text["per_layer_config"] = {{"5", {{"head_dim", 32}, {"num_key_value_heads", 1}}}, {"01", {{"head_dim", 8}}}};
    auto c = read(text);
    ASSERT_TRUE(c) << c.error().message;
    // Pairs of key/value heads and head width, one for each of the six layers.
    const std::vector<std::pair<int, int>> expected{{2, 16}, {2, 8}, {2, 16}, {2, 16}, {2, 16}, {1, 32}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(c->attention[i].kvHeads, expected[i].first) << "layer " << i;
        EXPECT_EQ(c->attention[i].headDim, expected[i].second) << "layer " << i;
    }
    // The widest layer decides, here layer 5 with its four query heads of width 32.
    EXPECT_EQ(c->widestQuery(), 4 * 32);
    // Both layer 0 with 2 × 16 and layer 5 with 1 × 32 reach 32, so the widest head does not make
    // the widest key/value row.
    EXPECT_EQ(c->widestKeyValue(), 2 * 16);

    // Each case replaces the whole per-layer section while the rest stays valid, so the refusal
    // can come from that section alone. The six layers have the indices 0 to 5, which makes "06"
    // the first one beyond.
    const struct {
        const char* what;
        nlohmann::json perLayer;
    } refused[] = {
        {"a layer beyond the model", {{"06", {{"head_dim", 32}}}}},
        {"a key that is no index", {{"last", {{"head_dim", 32}}}}},
        {"a negative index", {{"-1", {{"head_dim", 32}}}}},
        {"an odd head width", {{"05", {{"head_dim", 33}}}}},
        {"key/value heads that do not divide the heads", {{"05", {{"num_key_value_heads", 3}}}}},
        {"a width of the wrong type", {{"05", {{"head_dim", "512"}}}}},
        {"an entry that is no object", {{"05", 512}}},
        {"no object at all", nlohmann::json::array({1, 2})},
    };
    for (const auto& k : refused) {
        text["per_layer_config"] = k.perLayer;
        auto bad = read(text);
        ASSERT_FALSE(bad) << k.what;
        EXPECT_NE(bad.error().message.find("Configurazione del modello non valida"), std::string::npos)
            << k.what << ": " << bad.error().message;
    }
}

// Compares the gated activation with the formula in double precision, once per instruction set
// that the machine offers.
TEST(Activations, VectorGatedGeluFollowsTheFormulaOnEveryKernelSet) {
    std::vector<float> x, u;
    for (int i = -4000; i <= 4000; ++i) {
        x.push_back(float(i) / 200.0f);  // −20 … 20, through the bend and both tails
        // In C++ the remainder keeps the sign of i, so the gate runs from −0.2 to 2.2 and includes
        // negative values. A gate of one alone would not show whether it is applied.
        u.push_back(1.0f - float(i % 7) / 5.0f);
    }
    x.push_back(-100.0f), u.push_back(1.0f);  // far tails: no overflow into NaN
    x.push_back(100.0f), u.push_back(1.0f);
    for (auto isa : {kernels::Isa::scalar, kernels::Isa::avx512}) {
        // Sets above the best one of this machine are passed over, since their instructions would
        // not run.
        if (isa > kernels::bestIsa()) continue;
        kernels::forceIsa(isa);
        // The function works in place, so it gets a copy and x stays intact for the formula. The
        // 8003 values do not divide by 16, which leaves a short tail for the vector code.
        std::vector<float> g = x;
        gatedGeluTanh(g.data(), u.data(), g.size(), ThreadPool::shared());
        for (size_t i = 0; i < g.size(); ++i) {
            const double exact = 0.5 * x[i] *
                                 (1.0 + std::tanh(0.7978845608028654 * (x[i] + 0.044715 * std::pow(double(x[i]), 3)))) *
                                 u[i];
            // The tolerance is absolute for results up to 1 and relative above, because a float
            // near 100 cannot be exact to 1e-6.
            ASSERT_NEAR(g[i], exact, 1e-6 * std::max(1.0, std::abs(exact)))
                << "x " << x[i] << " " << kernels::isaName(isa);
        }
    }
    // The choice of kernels is global, so it is put back for the tests that follow.
    kernels::forceIsa(kernels::bestIsa());
}

// Multiplies a 4-bit matrix by a few token vectors and compares each product with a plain loop
// over the unpacked weights.
TEST(FewTokenKernel, EqualsTheDequantisedProductForEveryTokenAndRow) {
    // Asks with null pointers, because type, shape, bits and group size are what the question is
    // about: here bf16 scales, 4 bits and groups of 64.
    if (!fewTokenSupported({nullptr, nullptr, nullptr, DType::bf16, 1, 128, 4, 64})) GTEST_SKIP() << "no AVX-512 BF16";
    const int rows = 40, cols = 320, tokens = 19;  // five groups; a full and a partial token chunk
    qxtest::tiny::Writer random(3, 4);
    std::vector<float> w(size_t(rows) * cols), x(size_t(tokens) * cols);
    for (float& v : w) v = random.uniform();
    for (float& v : x) v = random.uniform();
    const auto q = qxtest::tiny::quantize(w, rows, cols, 4, 64);
    const QuantizedMatrix m{q.packed.data(), q.scales.data(), q.biases.data(), DType::bf16, rows, cols, 4, 64};
    FewTokenInput in;
    prepareFewTokenInput(x.data(), tokens, cols, in);
    // Filled with NaN, so a cell that the kernel leaves out fails the comparison instead of
    // passing by chance.
    std::vector<float> y(size_t(tokens) * rows, NAN);
    // Rows are given as a half-open range. Splitting at 17 makes both calls handle a row count
    // that is not a round block.
    fewTokenGemv(m, in, y.data(), rows, 0, 17);  // two calls, as the pool splits rows
    fewTokenGemv(m, in, y.data(), rows, 17, rows);
    // The output has one line of 40 rows per token, so token t and row r are at t × 40 + r.
    for (int t = 0; t < tokens; ++t)
        for (int r = 0; r < rows; ++r) {
            // Both operands rounded to bf16, as the panel path rounds them.
            double exact = 0.0;
            for (int c = 0; c < cols; ++c)
                exact += double(bf16ToFloat(floatToBf16(q.dequantized[size_t(r) * cols + c]))) *
                         bf16ToFloat(floatToBf16(x[size_t(t) * cols + c]));
            ASSERT_NEAR(y[size_t(t) * rows + r], exact, 1e-4 * (1.0 + std::abs(exact)))
                << "token " << t << " row " << r;
        }
}

// The float panels hold exactly the weights the row unpacker gives, in the panel kernel's layout,
// for full and short tiles, any depth offset, and zeros beyond the tile's rows.
TEST(FloatPanels, HoldTheUnpackedWeightsOfEveryRowAndZerosBeyond) {
    if (!floatPanelsSupported()) GTEST_SKIP() << "no AVX-512";
    const int rows = 70, cols = 384;
    qxtest::tiny::Writer random(5, 4);
    std::vector<float> w(size_t(rows) * cols);
    for (float& v : w) v = random.uniform();
    const auto q = qxtest::tiny::quantize(w, rows, cols, 4, 64);
    const QuantizedMatrix m{q.packed.data(), q.scales.data(), q.biases.data(), DType::bf16, rows, cols, 4, 64};
    std::vector<uint16_t> bf16(w.size());
    for (size_t i = 0; i < w.size(); ++i) bf16[i] = floatToBf16(w[i]);
    // The tiles cover two full ones, the last six rows, a start at column 200, which is 8 into its
    // group of 64, and the last row with the last 8 of the 384 columns.
    const struct {
        int rowBegin, rowCount, colBegin, depth;
    } cases[] = {{0, 32, 0, 128}, {32, 32, 128, 256}, {64, 6, 0, 128}, {38, 17, 200, 56}, {69, 1, 376, 8}};
    // Sized for the deepest tile, 256 columns.
    std::vector<float> panel(size_t(256) * kFloatPanelWidth), row(static_cast<size_t>(cols));
    for (const auto& k : cases) {
        // NaN equals nothing, so a cell that is not written fails, including those beyond the
        // tile's rows that have to be zero.
        std::fill(panel.begin(), panel.end(), NAN);
        fourBitPanelF32(m, k.rowBegin, k.rowCount, k.colBegin, k.depth, panel.data());
        for (int j = 0; j < kFloatPanelWidth; ++j) {
            // Beyond the tile there may be no such row in the matrix, so nothing is unpacked there
            // and zero is expected.
            if (j < k.rowCount) kernels::dequantizeRow(m, k.rowBegin + j, k.colBegin, k.depth, row.data());
            for (int c = 0; c < k.depth; ++c)
                ASSERT_EQ(panel[size_t(c) * kFloatPanelWidth + size_t(j)], j < k.rowCount ? row[size_t(c)] : 0.0f)
                    << "4-bit, rows from " << k.rowBegin << ", row " << j << ", column " << k.colBegin + c;
        }
        // Cleared again, so values left by the 4-bit call cannot stand in for cells that the bf16
        // call misses.
        std::fill(panel.begin(), panel.end(), NAN);
        // Two bf16 weights share one 32-bit word, so the stride is given in words: 384 columns are
        // 192.
        bf16PanelF32(reinterpret_cast<const uint32_t*>(bf16.data()), cols / 2, k.rowBegin, k.rowCount, k.colBegin,
                     k.depth, panel.data());
        for (int j = 0; j < kFloatPanelWidth; ++j)
            for (int c = 0; c < k.depth; ++c)
                ASSERT_EQ(panel[size_t(c) * kFloatPanelWidth + size_t(j)],
                          j < k.rowCount ? bf16ToFloat(bf16[size_t(k.rowBegin + j) * cols + size_t(k.colBegin + c)])
                                         : 0.0f)
                    << "bf16, rows from " << k.rowBegin << ", row " << j << ", column " << k.colBegin + c;
    }
}

// A few tokens against unpacked rows: every token and row of the range, as the plain product of
// the unpacked weights gives it (a full chunk of eight tokens and a short one; odd row ranges).
TEST(FloatPanels, FewTokenRowsEqualTheProductOfTheUnpackedWeights) {
    const int rows = 21, cols = 192, tokens = 11;
    qxtest::tiny::Writer random(6, 4);
    std::vector<float> w(size_t(rows) * cols), x(size_t(tokens) * cols);
    for (float& v : w) v = random.uniform();
    for (float& v : x) v = random.uniform();
    const auto q = qxtest::tiny::quantize(w, rows, cols, 4, 64);
    const QuantizedMatrix m{q.packed.data(), q.scales.data(), q.biases.data(), DType::bf16, rows, cols, 4, 64};
    std::vector<float> prepared, y(size_t(tokens) * rows, NAN), row(static_cast<size_t>(cols));
    prepareFewFloatTokens(x.data(), tokens, cols, prepared);
    // Two neighbouring ranges of 7 and 14 rows, which together must fill the 21 rows without a gap
    // or an overlap.
    fourBitFewTokenRows(m, prepared.data(), tokens, y.data(), rows, 0, 7);
    fourBitFewTokenRows(m, prepared.data(), tokens, y.data(), rows, 7, rows);
    for (int r = 0; r < rows; ++r) {
        kernels::dequantizeRow(m, r, 0, cols, row.data());
        for (int t = 0; t < tokens; ++t) {
            double exact = 0.0;
            // The inputs are used as they are, without rounding to bf16, because this path works
            // in plain floats.
            for (int c = 0; c < cols; ++c) exact += double(row[size_t(c)]) * x[size_t(t) * cols + size_t(c)];
            ASSERT_NEAR(y[size_t(t) * rows + size_t(r)], exact, 1e-4 * (1.0 + std::abs(exact)))
                << "token " << t << " row " << r;
        }
    }
}

// The float-panel path (AVX-512 without bf16 products) and the scalar kernels give one model the
// same vectors, for a query-sized input, a batch of documents and a picture.
TEST_F(GemmaFixture, FloatPanelPathsAgreeWithTheScalarKernels) {
    if (!floatPanelsSupported()) GTEST_SKIP() << "no AVX-512";
    TinyGemmaEmbedder options;
    options.softTokens = 64;
    const ModelFolder f = open(write(options));
    auto text = encoder(f);
    auto tower = GemmaVisionTower::load(f, text->config());
    ASSERT_TRUE(text && tower);
    // 302 tokens with both marks, far longer than the 16 of the short text, so the batch mixes
    // very different lengths.
    std::vector<int32_t> many{TinyGemmaEmbedder::bos};
    for (int i = 0; i < 300; ++i) many.push_back(32 + (i * 11) % 90);
    many.push_back(TinyGemmaEmbedder::eos);
    // The short text stands before and after the long one, so an error in where an input begins
    // would show in the last vector.
    const EncoderInput inputs[] = {{kText}, {many}, {kText}};
    const qx::RgbImage picture = randomPicture(64, 48, 4);
    // Joins the batch vectors and the picture rows in a fixed order, so one relative error covers
    // text and vision together.
    const auto run = [&] {
        auto batch = text->embedBatch(inputs);
        auto features = (*tower)->encode(picture);
        EXPECT_TRUE(batch && features);
        std::vector<float> all;
        for (const auto& v : *batch) all.insert(all.end(), v.begin(), v.end());
        all.insert(all.end(), features->rows.begin(), features->rows.end());
        return all;
    };
    std::optional<std::vector<float>> fast, scalar;
    {
        ExactKernels avx512;  // no bf16 products: float panels
        fast = run();
    }
    // Set after the scope above has ended, so the two ways of choosing kernels do not overlap.
    kernels::forceIsa(kernels::Isa::scalar);
    scalar = run();
    kernels::forceIsa(kernels::bestIsa());
    // Neither side rounds to bf16, so the limit can be far stricter than the 2e-2 allowed for bf16
    // text.
    EXPECT_LT(qxtest::relativeError(*fast, {scalar->begin(), scalar->end()}), 1e-4);
}

// Runs whole-input attention on random heads with and without bf16 and compares the outputs, for
// sizes that do not fill the panels.
TEST(WholeAttention, AgreesWithTheExactAttentionAtBf16Precision) {
    qxtest::tiny::Writer random(9, 0);
    for (auto [n, D] : {std::pair{71, 64}, std::pair{33, 40}, std::pair{5, 8}}) {  // partial key and column panels
        // Two query heads share each key/value head, so the key and value arrays are half as large
        // as the queries.
        const int heads = 4, kvHeads = 2;
        std::vector<float> q(size_t(n) * heads * D), k(size_t(n) * kvHeads * D), v(k.size());
        for (auto* t : {&q, &k, &v})
            for (float& x : *t) x = 2.0f * random.uniform();
        std::vector<float> fast(q.size()), exact(q.size());
        // Both runs get the same arrays and scale and differ in the bf16 flag alone. The mask is
        // not causal, so each token also sees those after it.
        for (auto [out, bf16] : {std::pair{&fast, true}, std::pair{&exact, false}})
            attend({.q = q.data(),
                    .k = k.data(),
                    .v = v.data(),
                    .out = out->data(),
                    .queries = n,
                    .keys = n,
                    .heads = heads,
                    .kvHeads = kvHeads,
                    .headDim = D,
                    .scale = 0.3f,
                    .mask = {.causal = false},
                    .bf16 = bf16},
                   ThreadPool::shared());
        EXPECT_LT(qxtest::relativeError(fast, {exact.begin(), exact.end()}), 2e-2) << n << " tokens, heads of " << D;
    }
}

}  // namespace
