// Embedder: shared text-model loads, the image model's release rules, the query cache and
// the cuts, with a runtime that can be made to fail or wait; then real vectors from a tiny model.
#include "QXAI/Describer.h"
#include "QXAI/Embedder.h"
#include "QXAI/MemoryBudget.h"
#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXAITests/FakeModelRuntime.h"
#include "QXAITests/TinyGemmaEmbedder.h"
#include "QXAITests/TinyModels.h"
#include "QXCore/Text.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

using namespace qx;

namespace {

// Gives each test its own temporary folder and its own counting runtime, since the framework
// builds a new fixture per test. A test calls install() to put the marker in place, builds an
// Embedder on the shared runtime, then reads what that runtime recorded. Tests that need a call to
// be under way close a gate first, start a thread, wait until it is held, act, and open the gate
// before joining. The tests on tiny models at the end use no fixture and write real model files
// instead.
struct EmbedderFixture : ::testing::Test {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    std::shared_ptr<qxtest::FakeRuntime> runtime = std::make_shared<qxtest::FakeRuntime>();
    void install() { qxtest::markInstalled(ModelCatalog::embedder.directory()); }

};

// w × h pixels, as the reader helper hands them over.
RgbImage pixels(int w, int h) {
    // Three bytes per pixel, row after row. The first byte counts 0 to 250 and starts again, so
    // pixel 251 has 0 there; the other two are constant. An 8 × 8 picture has 192 bytes.
    RgbImage image{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        for (uint8_t c : {uint8_t(i % 251), uint8_t(40), uint8_t(200)}) image.pixels.push_back(c);
    return image;
}

// Holds the first load at the gate while a second thread asks for another document, then lets both
// finish. A load count of one shows that the second caller joined the pending load instead of
// starting its own.
TEST_F(EmbedderFixture, ConcurrentDocumentsShareOneTextLoad) {
    install();
    Embedder embedder(ModelCatalog::embedder, runtime);
    // Closed before the first thread starts. With an open gate the load could end before the
    // second call, and a count of one would then show only reuse of a loaded model.
    runtime->loadGate.close();
    // Filled with errors so that a thread that never stored its result is noticed. Each thread
    // writes its own element and the elements are read after both joins, so no lock is needed.
    std::vector<Result<std::vector<float>>> results(2, Error("not run"));
    std::thread a([&] { results[0] = embedder.embedDocument("uno", std::nullopt); });
    // Returns once the first thread is inside the load, which makes the order certain: the second
    // call begins while the load is pending.
    ASSERT_TRUE(runtime->loadGate.waitForWaiting(1));
    std::thread b([&] { results[1] = embedder.embedDocument("due", "Titolo"); });
    // The second thread is not expected at the gate, so no count can announce it. The pause gives
    // it time to ask while the load is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runtime->loadGate.open();
    a.join();
    b.join();
    EXPECT_EQ(runtime->loads.load(), 1);
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 256u);
    }
    EXPECT_TRUE(embedder.hasTextModel());
}

// Asks for a release at three moments: while the image model loads, while it embeds, and when it
// is idle. The first two must change nothing and the third must drop it.
TEST_F(EmbedderFixture, ImageModelIsReleasedOnlyWhenNoImageEmbeddingRuns) {
    install();
    Embedder embedder(ModelCatalog::embedder, runtime);
    // Loads the text model up front, so that the next caller to stop at the load gate is the image
    // load and no other.
    ASSERT_TRUE(embedder.load());
    const auto image = pixels(8, 8);

    // Waiting for the image model: unload must leave it be.
    runtime->loadGate.close();
    std::thread caller([&] { EXPECT_TRUE(embedder.embedImage(image)); });
    ASSERT_TRUE(runtime->loadGate.waitForWaiting(1));
    // The caller has begun embedImage but has no model yet. An unload that looked only at finished
    // embeddings could discard the model that this caller is about to use.
    embedder.unload();
    runtime->loadGate.open();
    caller.join();
    EXPECT_TRUE(embedder.hasImageModel());

    // Embedding with it: the same.
    runtime->embedGate.close();
    std::thread second([&] { EXPECT_TRUE(embedder.embedImage(image)); });
    ASSERT_TRUE(runtime->embedGate.waitForWaiting(1));
    // The other way to release, now with a call held inside the model itself. It has to respect
    // running embeddings just as unload does.
    embedder.releaseImages();
    EXPECT_TRUE(embedder.hasImageModel());
    // The gate must open before the join, otherwise the thread would stay held and the join would
    // not return.
    runtime->embedGate.open();
    second.join();
    EXPECT_EQ(embedder.imagesInFlight(), 0);

    // Idle: dropped, and the buffer cache emptied; with none loaded the cache stays.
    { auto scratch = runtime::BufferPool::shared().acquire(1024); }
    // A returned buffer stays cached. Without this check the zero expected after the unload could
    // hold simply because nothing had been cached.
    ASSERT_GT(runtime::BufferPool::shared().cachedBytes(), 0u);
    embedder.unload();
    EXPECT_FALSE(embedder.hasImageModel());
    EXPECT_EQ(runtime::BufferPool::shared().cachedBytes(), 0u);
    { auto scratch = runtime::BufferPool::shared().acquire(1024); }
    embedder.unload();
    EXPECT_GT(runtime::BufferPool::shared().cachedBytes(), 0u);
    // The text model has outlived each of the unloads above: they concern the image model.
    EXPECT_TRUE(embedder.hasTextModel());
    // Both embeddings used one load, although unload and releaseImages were called in between. A
    // second load would mean that the model had been dropped under a caller.
    EXPECT_EQ(runtime->imageLoads.load(), 1);
}

// Follows the picture from the embedder to the model, then goes through the ways a call can fail:
// bad pixels, a failing model and a failing load. After the last two the count of running images
// must be back at zero.
TEST_F(EmbedderFixture, ImagesGoAsTheirPixelsABrokenOneIsRefusedAndTheCounterAlwaysReturns) {
    install();
    Embedder embedder(ModelCatalog::embedder, runtime);
    // Large and far from square, so the whole comparison below would notice a resize or a crop
    // made before the model is called.
    const auto image = pixels(900, 300);
    ASSERT_TRUE(embedder.embedImage(image));
    ASSERT_EQ(runtime->embedInputs.size(), 1u);
    // A reference into the recorded inputs, good until the next input is recorded, because the
    // vector may then move its elements. It is not used after the failing calls further down.
    const auto& sent = runtime->embedInputs[0].images.at(0);
    ASSERT_TRUE(sent.pixels);
    EXPECT_EQ(*sent.pixels, image);
    EXPECT_TRUE(sent.file.empty()) << "no file name reaches the model";
    EXPECT_EQ(runtime->embedInputs[0].text, "");

    // Pixels that disagree with their sizes never reach the model.
    for (RgbImage broken : {RgbImage{}, RgbImage{4, 4, std::vector<uint8_t>(10)}, RgbImage{-2, 3, {}}}) {
        // The three cases are an empty picture, a 4 × 4 one that needs 48 bytes but has 10, and
        // one with a negative width. The unchanged input count shows that they are refused before
        // the model is called.
        EXPECT_FALSE(embedder.embedImage(broken));
        EXPECT_EQ(runtime->embedInputs.size(), 1u);
    }

    // The image model is already loaded, so this failure comes from the model call and not from
    // the load.
    runtime->failEmbeds = true;
    EXPECT_FALSE(embedder.embedImage(image));
    // A count left above zero would make the embedder believe that an embedding still runs, and
    // the image model could no longer be released.
    EXPECT_EQ(embedder.imagesInFlight(), 0);
    runtime->failLoads = true;
    // Drops the loaded image model, so the next picture needs a new load and meets the failure set
    // above. This works because the earlier failure gave its count back.
    embedder.unload();
    EXPECT_FALSE(embedder.embedImage(image));
    EXPECT_EQ(embedder.imagesInFlight(), 0);
}

// Checks the key of the cache, its limit of 200 entries, which entry leaves first, and that errors
// are not stored.
TEST_F(EmbedderFixture, QueriesAreCachedByTrimmedLowerCasedText) {
    install();
    Embedder embedder(ModelCatalog::embedder, runtime);
    auto first = embedder.embedQuery("  Fattura ENEL\n");
    auto second = embedder.embedQuery("fattura enel");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    ASSERT_EQ(runtime->embedInputs.size(), 1u) << "the second query is answered from the cache";
    // Trimming and lower-casing shape the key alone; the model still reads the text as it was
    // typed.
    EXPECT_EQ(runtime->embedInputs[0].text, "  Fattura ENEL\n");
    EXPECT_EQ(runtime->embedTasks[0], EmbeddingTask::searchQuery);

    // One entry is already stored, so these 200 make 201 different keys. The last insertion pushes
    // out the oldest, "fattura enel", and the count stays at 200.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(embedder.embedQuery("query " + std::to_string(i)));
    EXPECT_EQ(embedder.cachedQueries(), 200u);
    const size_t calls = runtime->embedInputs.size();
    ASSERT_TRUE(embedder.embedQuery("query 0"));  // still cached
    EXPECT_EQ(runtime->embedInputs.size(), calls);
    ASSERT_TRUE(embedder.embedQuery("fattura enel"));  // the oldest, evicted by the 201st
    // One more model call proves that the entry was really gone and had to be computed again.
    EXPECT_EQ(runtime->embedInputs.size(), calls + 1);

    runtime->failEmbeds = true;
    EXPECT_FALSE(embedder.embedQuery("nuova"));
    // The cache is full, so storing the error would push out a good entry without changing this
    // count; the count by itself shows that nothing was added beyond the limit or removed.
    EXPECT_EQ(embedder.cachedQueries(), 200u);
}

// Leaves out install(), so queries and pictures are both refused. The load count of zero shows
// that the marker is looked at before the runtime is asked for a model.
TEST_F(EmbedderFixture, MissingMarkerFailsAndCachesNothing) {
    Embedder embedder(ModelCatalog::embedder, runtime);
    auto v = embedder.embedQuery("ciao");
    ASSERT_FALSE(v);
    // The embedder reports a missing model with the describer's error code, so a caller can handle
    // both in the same way.
    EXPECT_EQ(v.error().code, Describer::notInstalled);
    EXPECT_EQ(v.error().message, "Il modello non è ancora sul computer.");
    EXPECT_EQ(embedder.cachedQueries(), 0u);
    EXPECT_FALSE(embedder.embedImage(pixels(4, 4)));
    EXPECT_EQ(embedder.imagesInFlight(), 0);
    EXPECT_EQ(runtime->loads.load(), 0);
}

// Looks at the text the model receives: a long document arrives shortened, a short one unchanged,
// and the title travels in its own field.
TEST_F(EmbedderFixture, DocumentsAreCutToTwoThousandCharacters) {
    install();
    Embedder embedder(ModelCatalog::embedder, runtime);
    std::string longText;
    // This letter takes more than one byte in UTF-8. A cut that counted bytes would leave fewer
    // than 2000 characters and could split a letter in two.
    for (int i = 0; i < 5000; ++i) longText += "è";
    ASSERT_TRUE(embedder.embedDocument(longText, "t"));
    ASSERT_TRUE(embedder.embedDocument("dieci car.", std::nullopt));
    EXPECT_EQ(text::graphemeCount(runtime->embedInputs[0].text), 2000u);
    EXPECT_EQ(runtime->embedInputs[0].title, "t");
    EXPECT_EQ(runtime->embedInputs[1].text, "dieci car.");
    EXPECT_EQ(runtime->embedTasks[1], EmbeddingTask::document);
}

// Runs real inference on a small 4-bit encoder written to disk, from tokenizer to final vector,
// and checks length, norm and that two texts differ.
TEST(EmbedderOnTinyModels, GivesUnitVectorsOf256ThatTellTextsApart) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    qxtest::TinyEncoder options;
    options.quantizedBits = 4;
    qxtest::writeTinyEncoder(ModelCatalog::embedder.directory(), options);
    qxtest::markInstalled(ModelCatalog::embedder.directory());
    auto tokenizer = Tokenizer::load(ModelCatalog::embedder.directory());
    // Skips for this one message. Another tokenizer error lets the test go on, so it shows up as a
    // failed embedding below.
    if (!tokenizer && tokenizer.error().message == "Tokenizer not available yet")
        GTEST_SKIP() << "the tokenizer is not built yet";
    // No runtime is passed, so the embedder takes its default one and the files written above are
    // really loaded.
    Embedder embedder(ModelCatalog::embedder);
    auto a = embedder.embedDocument("Bolletta Enel di marzo", "bolletta");
    auto b = embedder.embedDocument("Foto del mare a Siena", std::nullopt);
    auto q = embedder.embedQuery("bolletta enel");
    ASSERT_TRUE(a && b && q) << (!a ? a.error().message : !b ? b.error().message : q.error().message);
    for (const auto* v : {&*a, &*b, &*q}) {
        ASSERT_EQ(v->size(), 256u);
        double norm = 0.0;
        for (float x : *v) norm += double(x) * x;
        // The sum of squares is 1 exactly when the length is 1, so no square root is needed.
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    EXPECT_NE(*a, *b);
}

// Embeds one text in three ways and a picture, then releases and reloads the picture model, and
// last asks the runtime directly for two refusals.
TEST(EmbedderOnTinyModels, MultimodalGemmaEmbedsDocumentsQueriesAndPicturesAndReleasesThePictureModel) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const auto folder = ModelCatalog::embedder.directory();
    qxtest::writeTinyGemmaEmbedder(folder, {});
    qxtest::markInstalled(folder);
    // The three formulas stay within a byte: at most 250, at most 12 × 19 = 228, and between 151
    // and 200. Their different periods make the rows and channels differ.
    RgbImage picture{30, 20, {}};
    for (int i = 0; i < 30 * 20; ++i)
        for (int c : {i * 7 % 251, i % 13 * 19, 200 - i % 50}) picture.pixels.push_back(uint8_t(c));
    Embedder embedder(ModelCatalog::embedder);
    auto doc = embedder.embedDocument("Bolletta Enel di marzo", "bolletta");
    // The same words as the titled document and the query, so a difference between these vectors
    // can come only from the title or the task prompt.
    auto untitled = embedder.embedDocument("Bolletta Enel di marzo", std::nullopt);
    auto query = embedder.embedQuery("Bolletta Enel di marzo");
    auto image = embedder.embedImage(picture);
    ASSERT_TRUE(doc && untitled && query && image) << (!doc        ? doc.error().message
                                                       : !untitled ? untitled.error().message
                                                       : !query    ? query.error().message
                                                                   : image.error().message);
    for (const auto* v : {&*doc, &*untitled, &*query, &*image}) {
        ASSERT_EQ(v->size(), 256u);
        double norm = 0.0;
        for (float x : *v) norm += double(x) * x;
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    // The task prompt and the title are part of what the model reads.
    EXPECT_NE(*doc, *untitled);
    EXPECT_NE(*untitled, *query);
    EXPECT_NE(*image, *untitled);

    EXPECT_TRUE(embedder.hasImageModel());
    embedder.releaseImages();
    EXPECT_FALSE(embedder.hasImageModel());
    EXPECT_TRUE(embedder.hasTextModel());
    auto again = embedder.embedImage(picture);  // loads the picture model anew
    ASSERT_TRUE(again) << again.error().message;
    // Exact equality, not a tolerance: the reloaded model has the same weights and gets the same
    // picture.
    EXPECT_EQ(*again, *image);

    // The text-only instance refuses pictures instead of embedding the prompt alone.
    auto textOnly = ModelRuntime::cpu()->loadEmbeddingModel(folder, false);
    ASSERT_TRUE(textOnly) << textOnly.error().message;
    EmbeddingInput withPicture;
    withPicture.images.push_back({picture, {}});
    EXPECT_FALSE((*textOnly)->embed(withPicture, EmbeddingTask::document, 256));

    // A picture named by its file and not decoded is refused: no file is decoded here.
    const auto file = env.path() / "foto.ppm";
    {
        std::ofstream out(file, std::ios::binary);
        // A well-formed binary PPM of 30 × 20 pixels with its 1800 bytes, so the refusal below
        // cannot be blamed on a damaged file.
        out << "P6\n30 20\n255\n" << std::string(picture.pixels.begin(), picture.pixels.end());
    }
    // Loaded with vision, so what is refused below is the undecoded picture and not the lack of a
    // picture model.
    auto withVision = ModelRuntime::cpu()->loadEmbeddingModel(folder, true);
    ASSERT_TRUE(withVision) << withVision.error().message;
    EmbeddingInput byName;
    byName.images.push_back({std::nullopt, file});
    EXPECT_FALSE((*withVision)->embed(byName, EmbeddingTask::document, 256));
}

// Vectors of different lengths give 1e9, far above the tolerances used here, so a wrong size fails
// the comparison and nothing is read out of range.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double d = a.size() == b.size() ? 0.0 : 1e9;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, double(std::fabs(a[i] - b[i])));
    return d;
}

// Compares a batch with single calls through the embedder, then sends a mixed batch straight to a
// text-only model to see that one failure stays with its own input.
TEST(EmbedderOnTinyModels, DocumentsEmbeddedTogetherGetTheVectorsTheyGetOneByOne) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const auto folder = ModelCatalog::embedder.directory();
    Embedder embedder(ModelCatalog::embedder);
    // Not installed: every text gets the error, none is dropped.
    const std::vector<std::string> one{"Bolletta"};
    auto missing = embedder.embedDocuments(one);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_FALSE(missing[0]);

    qxtest::writeTinyGemmaEmbedder(folder, {});
    qxtest::markInstalled(folder);
    // The sentence has 49 characters, so the loop stops after 62 copies at 3038, well past the
    // 2000 that the embedder keeps.
    std::string longText;
    while (longText.size() < 3000) longText += "Fattura Enel di aprile, da pagare entro il mese. ";
    // Short texts (a few tokens each) and one cut to the document length, in an order that
    // would show a swap.
    const std::vector<std::string> texts{"Bolletta Enel di marzo", longText, "Foto del mare a Siena", "a"};
    auto together = embedder.embedDocuments(texts);
    ASSERT_EQ(together.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto alone = embedder.embedDocument(texts[i], std::nullopt);
        ASSERT_TRUE(alone && together[i]) << i;
        // A small tolerance instead of equality, because a batch may go through other kernels than
        // a single text and round differently.
        EXPECT_LT(largestDifference(*together[i], *alone), 1e-4) << "text " << i;
    }
    // If the model gave nearly the same vector for each text, a swap would pass the comparisons
    // above. This rules that out.
    EXPECT_GT(largestDifference(*together[0], *together[2]), 1e-2);

    // A picture among texts goes alone and fails alone on a text-only model.
    auto textOnly = ModelRuntime::cpu()->loadEmbeddingModel(folder, false);
    ASSERT_TRUE(textOnly) << textOnly.error().message;
    std::vector<EmbeddingInput> mixed(3);
    mixed[0].text = texts[0];
    mixed[1].images.push_back({RgbImage{}, {}});
    mixed[2].text = texts[2];
    auto results = (*textOnly)->embedBatch(mixed, EmbeddingTask::document, 256);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[1]);
    ASSERT_TRUE(results[0] && results[2]);
    // The batch vectors made earlier serve as reference: same texts, no title, same task. The
    // failed picture between the two texts must not shift or alter them.
    EXPECT_LT(largestDifference(*results[0], *together[0]), 1e-4);
    EXPECT_LT(largestDifference(*results[2], *together[2]), 1e-4);
}

}  // namespace
