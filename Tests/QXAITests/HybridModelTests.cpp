// The hybrid vision-language model on tiny generated checkpoints: each layer kind, the whole
// text path and the image path against the numpy reference, state carried across calls, the
// describer end to end, and the full-size checkpoint layout without its weights.
#include "HybridRealLayout.h"
#include "QXAI/Describer.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/HybridDecoder.h"
#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Models/VisionTower.h"
#include "QXAI/Runtime/Ops/ImageResize.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"
#include "RuntimeTestSupport.h"
#include "Support/TempFolder.h"
#include "TinyHybridModel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

using namespace qx::runtime;
using qxtest::ExactKernels;

namespace {

using qxtest::tiny::kImagePad;
using qxtest::tiny::kVisionEnd;
using qxtest::tiny::kVisionStart;

// The eleven ids in the middle are the byte values of "Hello world"; 257 and 258 lie above the
// byte range. The stepwise test cuts these fourteen ids at fixed offsets, so a change of length
// has to be matched there.
const std::vector<int32_t> kText{257, 72, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100, 258, 10};

// Whatever could not be opened stays empty. Members are destroyed in reverse order, so both models
// go before the folder they were loaded from.
struct Opened {
    std::optional<ModelFolder> folder;
    std::unique_ptr<LanguageModel> model;
    std::unique_ptr<VisionEncoder> vision;
};

// Failures are recorded with EXPECT, which does not end the calling test, so callers assert the
// part they need before using it. A decoder that fails to load does not keep the vision encoder
// from being tried.
Opened open(const std::filesystem::path& path) {
    Opened o;
    auto f = ModelFolder::open(path);
    EXPECT_TRUE(f) << (f ? "" : f.error().message);
    if (!f) return o;
    o.folder = std::move(*f);
    auto m = loadLanguageModel(*o.folder);
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    if (m) o.model = std::move(*m);
    auto v = loadVisionEncoder(*o.folder);
    EXPECT_TRUE(v) << (v ? "" : v.error().message);
    if (v) o.vision = std::move(*v);
    return o;
}

// Runs one forward pass on a fresh sequence, so no state leaks from one call to the next. The
// buffer holds a single row of vocabulary size, the scores after the last token. It starts at
// zero, so a failed pass still returns a vector of the right length.
std::vector<float> run(LanguageModel& m, std::span<const int32_t> tokens, std::span<const PositionId> positions = {},
                       const InjectedEmbeddings* injected = nullptr) {
    auto seq = m.newSequence();
    std::vector<float> logits(static_cast<size_t>(m.vocabularySize()));
    auto s = m.forward(*seq, tokens, positions, injected, logits.data());
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return logits;
}

std::vector<double> asDouble(const std::vector<float>& v) {
    return {v.begin(), v.end()};
}

// A deterministic picture with edges and gradients, written raw for the reference script.
qx::RgbImage testImage(int width, int height, const std::filesystem::path& rawFile) {
    qx::RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    // The x / 8 + y / 8 term adds 100 on alternate 8 × 8 squares, which gives the edges; the rest
    // is a ramp that wraps at 256. At x = 9, y = 0, c = 2 the sum is 63 + 0 + 160 + 100 = 323,
    // stored as 67.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t((x * 7 + y * 13 + c * 80 + (x / 8 + y / 8) % 2 * 100) % 256);
    // The bytes are interleaved RGB rows with no header, so the reference script has to be told
    // width and height separately. The temporary stream closes at the end of this statement, so
    // the file is complete before the script starts.
    std::ofstream(rawFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
    return image;
}

}  // namespace

TEST(HybridDecoder, EachLayerKindAndTheirMixMatchTheNumpyReference) {
    ExactKernels exact;
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    qxtest::TempFolder dir;
    // Each layer kind runs alone first, so that a mismatch points at one kind before the mix is
    // tried. The last case repeats the mix with bits 0, the float weights, which separates
    // quantization errors from layer errors.
    const struct {
        std::vector<std::string> layers;
        int bits;
    } cases[] = {
        {{"linear_attention"}, 4},
        {{"full_attention"}, 4},
        {{"linear_attention", "linear_attention", "full_attention"}, 4},
        {{"linear_attention", "linear_attention", "full_attention"}, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto folder = dir.path() / std::to_string(index++);
        qxtest::TinyHybrid options;
        options.layerTypes = c.layers;
        options.quantizedBits = c.bits;
        qxtest::writeTinyHybrid(folder, options);
        auto o = open(folder);
        ASSERT_TRUE(o.model);
        // The script reads the same folder as the model, so both sides compute from the same
        // weights and any difference comes from the arithmetic.
        const auto expected =
            qxtest::referenceOutputOf("hybrid_reference.py", {"text", folder.string(), qxtest::joined(kText)});
        EXPECT_LT(qxtest::relativeError(run(*o.model, kText), expected), 2e-4)
            << c.layers.size() << " layers, bits " << c.bits;
    }
}

TEST(HybridDecoder, StepwiseDecodingCarriesStateAndCacheAcrossCalls) {
    ExactKernels exact;
    qxtest::TempFolder dir;
    qxtest::writeTinyHybrid(dir.path(), {});
    auto o = open(dir.path());
    ASSERT_TRUE(o.model);
    const auto whole = run(*o.model, kText);
    // Pieces shorter than the convolution window, a prefill-sized piece, then single tokens.
    auto seq = o.model->newSequence();
    std::vector<float> logits(static_cast<size_t>(o.model->vocabularySize()));
    std::span<const int32_t> all(kText);
    // The pieces are 2, 9 and then three times 1, together the 14 tokens of kText. Each call
    // overwrites the logits, so only those of the last token remain, the same row that the single
    // pass returned.
    ASSERT_TRUE(o.model->forward(*seq, all.subspan(0, 2), {}, nullptr, logits.data()));
    ASSERT_TRUE(o.model->forward(*seq, all.subspan(2, 9), {}, nullptr, logits.data()));
    for (size_t i = 11; i < all.size(); ++i)
        ASSERT_TRUE(o.model->forward(*seq, all.subspan(i, 1), {}, nullptr, logits.data()));
    // The sequence counts tokens over all calls, not just those of the last one; later positions
    // depend on that count.
    EXPECT_EQ(seq->length, int(kText.size()));
    EXPECT_LT(qxtest::relativeError(logits, asDouble(whole)), 1e-4);
    // The 4-bit model against its float twin, on the int8-activation decoding kernel too.
    qxtest::TinyHybrid twin;
    twin.quantizedBits = 0;
    qxtest::writeTinyHybrid(dir.path() / "float", twin);
    auto f = open(dir.path() / "float");
    ASSERT_TRUE(f.model);
    // Guards against a loader that expands the 4-bit weights to floats: three times the quantized
    // size must still be below the float size.
    EXPECT_LT(o.model->weightBytes() * 3, f.model->weightBytes());
    // The switch comes before both runs below, so both models are measured on the same kernels.
    // The bound is wider than above because two encodings of the weights are compared here, not
    // one model with itself.
    kernels::forceIsa(kernels::bestIsa());
    const std::vector<int32_t> one{kText[0]};
    EXPECT_LT(qxtest::relativeError(run(*o.model, one), asDouble(run(*f.model, one))), 2e-2);
}

TEST(HybridDecoder, RefusesConfigurationsItCannotRunInItalian) {
    qxtest::TempFolder dir;
    qxtest::writeTinyHybrid(dir.path(), {});
    // Parsed once and copied for each case, so that every case differs from a working
    // configuration by one change and the changes do not pile up.
    const auto original = nlohmann::json::parse(std::ifstream(dir.path() / "config.json"));
    const struct {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        bool vision;
    } cases[] = {
        {"layer types of another length",
         [](nlohmann::json& c) { c["text_config"]["layer_types"].push_back("full_attention"); }, false},
        {"an unknown layer type", [](nlohmann::json& c) { c["text_config"]["layer_types"][0] = "sliding_attention"; },
         false},
        {"value heads not shared evenly", [](nlohmann::json& c) { c["text_config"]["linear_num_value_heads"] = 3; },
         false},
        {"a missing key size", [](nlohmann::json& c) { c["text_config"].erase("linear_key_head_dim"); }, false},
        {"rotary sections wider than the rotary part",
         [](nlohmann::json& c) {
             // The three sections add up to 12, which has to exceed the rotary part of the tiny
             // model's heads for this case to mean anything.
             c["text_config"]["rope_parameters"]["mrope_section"] = {4, 4, 4};
         },
         false},
        {"a size of the wrong type", [](nlohmann::json& c) { c["text_config"]["linear_conv_kernel_dim"] = "4"; },
         false},
        {"deepstack features", [](nlohmann::json& c) { c["vision_config"]["deepstack_visual_indexes"] = {1}; }, true},
        {"an unknown activation", [](nlohmann::json& c) { c["vision_config"]["hidden_act"] = "relu"; }, true},
        {"a position table that is not square",
         [](nlohmann::json& c) { c["vision_config"]["num_position_embeddings"] = 15; }, true},
    };
    for (const auto& c : cases) {
        nlohmann::json config = original;
        c.change(config);
        std::ofstream(dir.path() / "config.json", std::ios::trunc) << config.dump();
        // The folder itself must still open: the refusal has to come from the loader that
        // interprets the values, with its own message.
        auto f = ModelFolder::open(dir.path());
        ASSERT_TRUE(f) << c.what;
        if (c.vision) {
            auto v = loadVisionEncoder(*f);
            ASSERT_FALSE(v) << c.what;
            // rfind with start 0 can match only at index 0, so this tests how the message begins.
            // The vision and text loaders have different openings, which shows that the right one
            // refused.
            EXPECT_EQ(v.error().message.rfind("Configurazione della parte visiva", 0), 0u)
                << c.what << ": " << v.error().message;
        } else {
            auto m = loadLanguageModel(*f);
            ASSERT_FALSE(m) << c.what;
            EXPECT_EQ(m.error().message.rfind("Configurazione del modello", 0), 0u)
                << c.what << ": " << m.error().message;
        }
    }
}

TEST(VisionTower, RefusesAnImageProcessorThatWouldBlowUpThePicture) {
    qxtest::TempFolder dir;
    qxtest::writeTinyHybrid(dir.path(), {});
    const auto processor = dir.path() / "preprocessor_config.json";
    // After the terapixel sizes come a minimum area above the maximum, which no size can meet, a
    // zero deviation, which normalization would divide by, a mean that is not a number and a
    // negative scale.
    const char* hostile[] = {
        R"({"size": {"shortest_edge": 1000000000000, "longest_edge": 2000000000000}})",  // a terapixel picture
        R"({"min_pixels": 4096, "max_pixels": 1024})",
        R"({"image_std": [0.5, 0.0, 0.5]})",
        R"({"image_mean": [0.5, "x", 0.5]})",
        R"({"rescale_factor": -1})",
    };
    for (const char* text : hostile) {
        std::ofstream(processor, std::ios::trunc) << text;
        auto f = ModelFolder::open(dir.path());
        ASSERT_TRUE(f) << text;
        auto v = loadVisionEncoder(*f);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error().message.rfind("Configurazione", 0), 0u) << text << ": " << v.error().message;
    }
    // A 1 GiB file (sparse) is no processor's settings: refused, not taken as absent.
    std::filesystem::resize_file(processor, std::uintmax_t(1) << 30);
    {
        auto f = ModelFolder::open(dir.path());
        ASSERT_TRUE(f);
        auto v = loadVisionEncoder(*f);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message.rfind("Configurazione", 0), 0u) << v.error().message;
    }
    // A pipe in place of the file is never waited on: it reads as absent.
    std::filesystem::remove(processor);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a loader that opened it plainly would hang the test. The load below must succeed, since
    // the settings file is optional.
    ASSERT_EQ(::mkfifo(processor.c_str(), 0600), 0);
    auto f = ModelFolder::open(dir.path());
    ASSERT_TRUE(f);
    EXPECT_TRUE(loadVisionEncoder(*f));
}

TEST(HybridDecoder, ImagePositionsSpreadOverHeightAndWidth) {
    const std::vector<int32_t> tokens{1, 2, kImagePad, kImagePad, kImagePad, kImagePad, kImagePad, kImagePad, 3};
    const ImageGrid grid{2, 3};
    // Text advances all three coordinates together. The image starts at 2 and keeps t there while
    // h runs over 2 to 3 and w over 2 to 4. The next text token continues at 2 + max(2, 3) = 5,
    // not at its index 8.
    auto p = multimodalPositions(tokens, kImagePad, std::span(&grid, 1), 0);
    ASSERT_TRUE(p);
    const std::vector<std::array<int, 3>> expected{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {2, 2, 3}, {2, 2, 4},
                                                   {2, 3, 2}, {2, 3, 3}, {2, 3, 4}, {5, 5, 5}};
    ASSERT_EQ(p->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ((std::array<int, 3>{(*p)[i].t, (*p)[i].h, (*p)[i].w}), expected[i]) << i;
    // A 2 × 2 grid accounts for four of the six image tokens, and the call after it gives no grid
    // at all. Both must fail rather than leave tokens without a proper position.
    const ImageGrid wrong{2, 2};
    EXPECT_FALSE(multimodalPositions(tokens, kImagePad, std::span(&wrong, 1), 0));
    EXPECT_FALSE(multimodalPositions(tokens, kImagePad, {}, 0));
}

TEST(VisionTower, PreparesImagesTheWayTheProcessorDoes) {
    // Sizes here are height first, in the expected pair too, while resizeRgb takes width first.
    // Sides become multiples of 32: 700 / 32 = 21.9 gives 22 × 32 = 704. In the last case 2000 /
    // 1.381 = 1448 is rounded down to 1440, so that the area stays under the maximum.
    const struct {
        int height, width;
        int64_t minPixels, maxPixels;
        std::pair<int, int> expected;
    } cases[] = {
        {512, 512, 65536, 16777216, {512, 512}},
        {500, 700, 65536, 16777216, {512, 704}},
        {100, 100, 65536, 16777216, {256, 256}},    // grown to the minimum area
        {2000, 1000, 65536, 1 << 20, {1440, 704}},  // shrunk to the maximum area
    };
    for (const auto& c : cases) EXPECT_EQ(smartResize(c.height, c.width, 32, c.minPixels, c.maxPixels), c.expected);
    qx::RgbImage flat{37, 23, std::vector<uint8_t>(37 * 23 * 3, 0)};
    // One flat colour: 40, 110 and 180 for the three channels. Resampling weights that sum to one
    // must leave it unchanged both when enlarging and when shrinking, so a rounding slip or a
    // mixed-up channel shows at once.
    for (size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = uint8_t(40 + i % 3 * 70);
    for (auto [w, h] : {std::pair{512, 512}, std::pair{16, 9}}) {
        const auto resized = resizeRgb(flat, w, h);
        ASSERT_TRUE(resized.isValid());
        EXPECT_EQ(resized.width, w);
        EXPECT_EQ(resized.height, h);
        // ASSERT stops at the first wrong byte; the larger picture has 786,432 of them to report.
        for (size_t i = 0; i < resized.pixels.size(); ++i) ASSERT_EQ(resized.pixels[i], 40 + i % 3 * 70) << i;
    }
}

TEST(VisionTower, ImageFeaturesAndTheImagePromptMatchTheNumpyReference) {
    ExactKernels exact;
    if (!qxtest::numpyAvailable()) GTEST_SKIP() << "python3 with numpy is not installed";
    qxtest::TempFolder dir;
    qxtest::writeTinyHybrid(dir.path(), {});
    auto o = open(dir.path());
    ASSERT_TRUE(o.model && o.vision);
    // 96 × 64 pixels: a 6 × 4 patch grid, 3 × 2 merged tokens (wider than tall).
    const auto raw = dir.path() / "image.rgb";
    const auto image = testImage(96, 64, raw);
    auto features = o.vision->encode(image);
    ASSERT_TRUE(features) << features.error().message;
    // The grid is counted in merged tokens, not patches, and its product equals the token count: 2
    // × 3 = 6. The image tokens and positions below rely on this.
    EXPECT_EQ(features->tokens, 6);
    EXPECT_EQ(features->gridHeight, 2);
    EXPECT_EQ(features->gridWidth, 3);
    const auto expectedRows =
        qxtest::referenceOutputOf("hybrid_reference.py", {"vision", dir.path().string(), raw.string(), "96", "64"});
    EXPECT_LT(qxtest::relativeError(features->rows, expectedRows), 2e-4);

    // The bytes spell "Hi" before the image and "ok" after it. Exactly six image tokens are
    // inserted, one for each feature row.
    std::vector<int32_t> tokens{257, 72, 105, kVisionStart};
    tokens.insert(tokens.end(), 6, kImagePad);
    tokens.insert(tokens.end(), {kVisionEnd, 111, 107, 258, 10});
    const ImageGrid grid{features->gridHeight, features->gridWidth};
    auto positions = multimodalPositions(tokens, kImagePad, std::span(&grid, 1), 0);
    ASSERT_TRUE(positions);
    // The first image token has index 4, after 257, two letters and the vision start. Only a
    // pointer to the rows is passed, so features must outlive the run.
    const InjectedEmbeddings injected{4, features->tokens, features->rows.data()};
    const auto logits = run(*o.model, tokens, *positions, &injected);
    // The script gets the raw picture, not the features computed above, so this comparison covers
    // both the vision tower and the decoder.
    const auto expected = qxtest::referenceOutputOf(
        "hybrid_reference.py", {"image", dir.path().string(), qxtest::joined(tokens), raw.string(), "96", "64"});
    EXPECT_LT(qxtest::relativeError(logits, expected), 2e-4);
}

TEST(HybridDescriber, DescribesFilesWithAndWithoutAnImage) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const auto folder = qx::ModelCatalog::describer.directory();
    qxtest::writeTinyHybrid(folder, {});
    qxtest::markInstalled(folder);
    qx::Describer describer(qx::ModelCatalog::describer);
    qx::DescribeRequest request;
    request.fileName = "scontrino.jpg";
    request.guessedKind = qx::FileKind::document;
    request.text = "Scontrino del 3 maggio 2024, totale 12 euro";
    auto card = describer.describe(request);
    ASSERT_TRUE(card) << card.error().message;
    // Beyond the kind, no wording is checked: a tiny generated model has nothing sensible to say
    // about a receipt. What counts is that a valid card comes back.
    EXPECT_EQ(card->kind, qx::FileKind::document);
    request.image = testImage(300, 200, env.path() / "image.rgb");  // redrawn to 512 × 512 for the model
    auto withImage = describer.describe(request);
    ASSERT_TRUE(withImage) << withImage.error().message;
    auto again = qx::FileCard::decode(withImage->encode());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *withImage);
}

// The real checkpoint's layout: config.json as published and a safetensors header naming every
// tensor with its shape and dtype, over a sparse data region (nothing is written or read).
TEST(HybridDecoder, FullSizeCheckpointLayoutIsMappedWholly) {
    qxtest::TempFolder dir;
    const auto layout = qxtest::hybridRealLayout();
    ASSERT_TRUE(qxtest::writeModelLayout(dir.path(), layout, nullptr));

    auto f = ModelFolder::open(dir.path());
    ASSERT_TRUE(f) << f.error().message;
    auto text = hybridDecoderTensors(*f);
    ASSERT_TRUE(text) << text.error().message;
    auto vision = visionTowerTensors(*f);
    ASSERT_TRUE(vision) << vision.error().message;
    // The names are compared in both directions: a layout tensor that neither list claims is
    // unused, and a claimed name that the file lacks is missing. A misspelt name would show up in
    // both.
    std::set<std::string> used = *text;
    used.insert(vision->begin(), vision->end());
    std::vector<std::string> unused, missing;
    for (const auto& t : layout.tensors)
        if (!used.count(t.name)) unused.push_back(t.name);
    for (const auto& name : used)
        if (!f->tensors().contains(name)) missing.push_back(name);
    // The message is built only when the expectation fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(unused.empty()) << unused.size() << " unused, first " << unused.front();
    EXPECT_TRUE(missing.empty());
    auto model = loadLanguageModel(*f);
    ASSERT_TRUE(model) << model.error().message;
    EXPECT_EQ((*model)->vocabularySize(), 248320);

    // What the store saw read by the two loaders, on a folder nothing else has read.
    auto fresh = ModelFolder::open(dir.path());
    // A new folder is needed because the model loaded above has already read from the first one.
    // The name lists say what the loaders claim to use; this records what they really read.
    ASSERT_TRUE(fresh);
    auto decoder = loadLanguageModel(*fresh);
    auto tower = loadVisionEncoder(*fresh);
    // A successful result can still hold an empty encoder pointer, hence the extra check on
    // *tower.
    ASSERT_TRUE(decoder && tower && *tower);
    const auto unread = fresh->tensors().unreadNames();
    EXPECT_TRUE(unread.empty()) << unread.size() << " unread, first " << unread.front();
    // A decoding step reads the 4-bit layers and the tied head: about 2.37 GB.
    EXPECT_GT((*model)->weightBytes(), size_t(2'300'000'000));
    // The quantized maps hold about 4.205 billion weights. At 4 bits each, plus a 16-bit scale and
    // bias for every 64, that is 0.5625 bytes per weight, or 2.365 GB. Counting the bf16 vision
    // tower as well would add about 0.66 GB and break this bound.
    EXPECT_LT((*model)->weightBytes(), size_t(2'450'000'000));
}
