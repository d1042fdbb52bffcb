// Describer: the shared load, the in-flight counter, unloading rules, the retry and the cuts,
// with a runtime that can be made to fail or wait; then a real description from a tiny model.
#include "QXAI/Describer.h"
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXAITests/FakeModelRuntime.h"
#include "QXAITests/TinyModels.h"
#include "QXCore/Text.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qx;

namespace {

// The text feeds more than the prompt: describe also cleans the answer against it. A scripted
// answer with a document date or a very short source loses them unless they are mentioned here.
DescribeRequest documentRequest(std::string text = "Bolletta Enel energia, periodo marzo 2024") {
    DescribeRequest r;
    r.fileName = "bolletta.pdf";
    r.guessedKind = FileKind::document;
    r.text = std::move(text);
    return r;
}

// gtest builds a new fixture for each test, so the folder starts out empty of models and the
// runtime's counters start at zero. Installing is a separate call because one test needs the model
// to be absent.
struct DescriberFixture : ::testing::Test {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    std::shared_ptr<qxtest::FakeRuntime> runtime = std::make_shared<qxtest::FakeRuntime>();
    void install() { qxtest::markInstalled(ModelCatalog::describer.directory()); }
};

TEST_F(DescriberFixture, ConcurrentCallsShareOneLoadAndTheSameModel) {
    install();
    Describer describer(ModelCatalog::describer, runtime);
    // Closed before the threads start, so the first load is held until all three callers are in
    // flight.
    runtime->loadGate.close();
    // Each thread writes its own slot of a vector that does not grow, so no lock is needed. The
    // placeholder error shows up in the checks if a call never ran.
    std::vector<Result<FileCard>> results(3, Error("not run"));
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&, i] { results[size_t(i)] = describer.describe(documentRequest()); });
    ASSERT_TRUE(runtime->loadGate.waitForWaiting(1));
    while (describer.inFlight() < 3) std::this_thread::yield();
    describer.unload();  // a load is under way: nothing to drop, nothing cancelled
    EXPECT_TRUE(describer.isLoading());
    runtime->loadGate.open();
    // Joining comes before reading the results and counters, since the threads may still be
    // writing until then.
    for (auto& t : callers) t.join();
    EXPECT_EQ(runtime->loads.load(), 1);
    EXPECT_EQ(runtime->compiles.load(), 1);
    for (const auto& r : results) EXPECT_TRUE(r) << (r ? "" : r.error().message);
    EXPECT_TRUE(describer.isLoaded());
    EXPECT_EQ(describer.inFlight(), 0);
}

TEST_F(DescriberFixture, UnloadWaitsForIdleAndTheNextDescribeLoadsAndCompilesAgain) {
    install();
    Describer describer(ModelCatalog::describer, runtime);
    // Holds the caller inside generation, with the model already loaded, so that unload meets a
    // describe in flight.
    runtime->generateGate.close();
    std::thread caller([&] { EXPECT_TRUE(describer.describe(documentRequest())); });
    ASSERT_TRUE(runtime->generateGate.waitForWaiting(1));
    describer.unload();
    EXPECT_TRUE(describer.isLoaded()) << "a describe is in flight";
    runtime->generateGate.open();
    caller.join();
    // The earlier unload returned while generation was still held, so it does not block until the
    // work is done. This call finds nothing in flight and drops the model.
    describer.unload();
    EXPECT_FALSE(describer.isLoaded());
    ASSERT_TRUE(describer.describe(documentRequest()));
    EXPECT_EQ(runtime->loads.load(), 2);
    EXPECT_EQ(runtime->compiles.load(), 2) << "the grammar follows the loaded model";
}

// The model is deliberately not installed. The error must come before the runtime is touched, and
// the in-flight count must return to zero on this path too, or a later unload would find the
// describer busy.
TEST_F(DescriberFixture, MissingMarkerFailsBeforeAnyLoad) {
    Describer describer(ModelCatalog::describer, runtime);
    auto card = describer.describe(documentRequest());
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error().message, "Il modello non è ancora sul computer.");
    EXPECT_EQ(card.error().code, Describer::notInstalled);
    EXPECT_EQ(describer.inFlight(), 0);
    EXPECT_EQ(runtime->loads.load(), 0);
    // Loading directly is subject to the same installation check as describing.
    EXPECT_FALSE(describer.load());
}

TEST_F(DescriberFixture, FailedLoadReachesEveryWaiterAndTheNextCallLoadsAgain) {
    install();
    Describer describer(ModelCatalog::describer, runtime);
    runtime->failLoads = true;
    runtime->loadGate.close();
    std::vector<Result<FileCard>> results(2, Error("not run"));
    std::thread a([&] { results[0] = describer.describe(documentRequest()); });
    // Waits until the first caller is inside the load before starting the second, which then has a
    // load under way to join.
    ASSERT_TRUE(runtime->loadGate.waitForWaiting(1));
    std::thread b([&] { results[1] = describer.describe(documentRequest()); });
    while (describer.inFlight() < 2) std::this_thread::yield();
    runtime->loadGate.open();
    a.join();
    b.join();
    for (const auto& r : results) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "caricamento fallito");
    }
    // One load for two errors shows that the second caller received the shared failure and did not
    // try for itself.
    EXPECT_EQ(runtime->loads.load(), 1);
    EXPECT_FALSE(describer.isLoaded());
    EXPECT_FALSE(describer.isLoading());
    EXPECT_EQ(describer.inFlight(), 0);
    // A failure is not remembered: once the runtime works again, the next describe starts a second
    // load and succeeds.
    runtime->failLoads = false;
    EXPECT_TRUE(describer.describe(documentRequest()));
    EXPECT_EQ(runtime->loads.load(), 2);
}

// The first attempt is limited to 320 tokens, the retry to 600. A premature end or an answer that
// lacks fields fails at once, as more tokens would not help, and a second cut is final.
TEST_F(DescriberFixture, OnlyAnAnswerCutAtTheTokenLimitIsRetriedOnceWithMoreTokens) {
    install();
    const struct {
        const char* what;
        std::vector<Result<std::string>> answers;
        std::vector<int> expectedLimits;
        bool succeeds;
    } cases[] = {
        {"complete at once", {qxtest::FakeRuntime::validAnswer()}, {320}, true},
        {"cut, then complete",
         {Error("cut", GrammarError::incompleteOutput), qxtest::FakeRuntime::validAnswer()},
         {320, 600},
         true},
        {"cut twice",
         {Error("cut", GrammarError::incompleteOutput), Error("cut again", GrammarError::incompleteOutput)},
         {320, 600},
         false},
        {"premature end", {Error("ended", GrammarError::prematureEnd)}, {320}, false},
        {"not a card", {std::string(R"({"kind":"document"})")}, {320}, false},
    };
    for (const auto& c : cases) {
        // A new runtime per case keeps the recorded generations and the scripted answers apart.
        auto fake = std::make_shared<qxtest::FakeRuntime>();
        fake->answers.assign(c.answers.begin(), c.answers.end());
        Describer describer(ModelCatalog::describer, fake);
        auto card = describer.describe(documentRequest());
        EXPECT_EQ(bool(card), c.succeeds) << c.what;
        std::vector<int> limits;
        // The list of limits also gives the number of attempts: {320, 600} means exactly one
        // retry.
        for (const auto& g : fake->generations) limits.push_back(g.maxTokens);
        EXPECT_EQ(limits, c.expectedLimits) << c.what;
    }
}

TEST_F(DescriberFixture, LongFieldsAreCutByCharactersAndBadAnswersQuoted) {
    install();
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    // Description and summary are one character over their limits of 80 and 400, and every letter
    // takes two bytes. Cutting the summary by bytes would leave 200 letters instead of 400. The
    // 40-letter source comes back whole.
    nlohmann::json answer = {{"kind", "document"}, {"source", repeat("é", 40)},      {"type", "bill"},
                             {"date", nullptr},    {"description", repeat("à", 81)}, {"summary", repeat("ò", 401)}};
    runtime->answers.push_back(answer.dump());
    Describer describer(ModelCatalog::describer, runtime);
    auto card = describer.describe(documentRequest());
    ASSERT_TRUE(card) << card.error().message;
    EXPECT_EQ(card->summary, repeat("ò", 400));
    EXPECT_EQ(card->description, repeat("à", 80));
    EXPECT_EQ(card->source, repeat("é", 40));

    // The leading x shifts the two-byte letters by one, so a cut at 120 bytes would split the 60th
    // è. Counted in characters, the quoted part is the x and 119 letters.
    const std::string longAnswer = "x" + repeat("è", 499);
    runtime->answers.push_back(longAnswer);
    auto bad = describer.describe(documentRequest());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, Describer::invalidJSON);
    EXPECT_EQ(bad.error().message, "Risposta non valida dal modello: " + text::graphemePrefix(longAnswer, 120));
}

TEST_F(DescriberFixture, AnswersAreCleanedAgainstTheRequestAndImagesReachTheModelOnlyWhenPresent) {
    install();
    // The model calls a screenshot a document with a sender the text never mentions.
    runtime->answers.push_back(std::string(
        R"({"kind":"document","source":"HP","type":"other","date":"2031-01","description":"chat","summary":"Una chat."})"));
    Describer describer(ModelCatalog::describer, runtime);
    DescribeRequest request = documentRequest("");
    request.guessedKind = FileKind::screenshot;
    auto card = describer.describe(request);
    ASSERT_TRUE(card);
    // The reader's guess replaces the model's kind. The two-letter source goes because the empty
    // text does not contain it, while the date stays because a screenshot's date is not checked.
    EXPECT_EQ(card->kind, FileKind::screenshot);
    EXPECT_EQ(card->source, std::nullopt);
    EXPECT_EQ(card->date, "2031-01");
    // Stops the test if nothing was recorded, since the lines below index the first generation.
    ASSERT_EQ(runtime->generations.size(), 1u);
    // No image was given, so none reaches the runtime, even though an empty text still makes the
    // prompt speak of an attached image.
    EXPECT_EQ(runtime->generations[0].image, nullptr);
    EXPECT_TRUE(text::endsWith(runtime->generations[0].prompt, "The file is the attached image."));

    // A single pixel: width, height, then its three colour bytes.
    request.image = RgbImage{1, 1, {1, 2, 3}};
    ASSERT_TRUE(describer.describe(request));
    ASSERT_NE(runtime->generations[1].image, nullptr);
    EXPECT_EQ(runtime->generations[1].imageSide, 512);
}

TEST(DescriberOnTinyModels, DescribesAFileIntoAValidCleanedCard) {
    for (int bits : {0, 4}) {
        // Each pass gets its own folder, so the second cannot pick up the model files written by
        // the first.
        qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
        qxtest::TinyDecoder options;
        options.quantizedBits = bits;
        qxtest::writeTinyDecoder(ModelCatalog::describer.directory(), options);
        qxtest::markInstalled(ModelCatalog::describer.directory());
        // Loaded here only to find out whether the tokenizer is available. That one message skips
        // the test, both passes included; another tokenizer error is left for describe to report.
        auto tokenizer = Tokenizer::load(ModelCatalog::describer.directory());
        if (!tokenizer && tokenizer.error().message == "Tokenizer not available yet")
            GTEST_SKIP() << "the tokenizer is not built yet";
        // No runtime is passed, so this describer runs on its default one and reads the tiny
        // model's files.
        Describer describer(ModelCatalog::describer);
        DescribeRequest request = documentRequest("Fattura n. 12 del 15/03/2024, totale 120 euro");
        auto card = describer.describe(request);
        // Nothing is expected of the model's wording, only what describe guarantees: a card that
        // decodes, the guessed kind, a bounded summary.
        ASSERT_TRUE(card) << "bits " << bits << ": " << card.error().message;
        EXPECT_EQ(card->kind, FileKind::document) << "the reader's guess wins for documents";
        EXPECT_LE(text::graphemeCount(card->summary), Describer::summaryLimit);
        // Encoding the cleaned card and decoding it again must give an equal one, so cutting and
        // cleaning leave nothing that the card format cannot carry.
        auto again = FileCard::decode(card->encode());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *card);
        EXPECT_TRUE(describer.isLoaded());
        describer.unload();
        EXPECT_FALSE(describer.isLoaded());
    }
}

}  // namespace
