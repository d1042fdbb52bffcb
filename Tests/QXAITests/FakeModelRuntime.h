// A ModelRuntime for tests: loads and model calls that can be made to fail or to wait until
// the test lets them go, and counters of what was asked.
#pragma once

#include "QXAI/Grammar/GrammarError.h"
#include "QXAI/ModelRuntime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qxtest {

// A gate that calls pass through only while open; tests see how many wait at it.
class Gate {
public:
    // Open by default, so a test that does not care about a gate is not held up by it.
    explicit Gate(bool open = true) : open_(open) {}
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // The flag changes under the mutex, so a caller between its check and its sleep cannot miss
    // it. The lock is released before the notification, and woken callers can take it at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Counts itself first and wakes waitForWaiting, which sleeps on the same condition variable;
    // that is why notify_all is used. At an open gate the mutex stays held from the increment to
    // the decrement, so passing callers are not seen as waiting.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    // Waits (a few seconds at most) until `count` callers wait at the gate.
    bool waitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        // On timeout the result is false, so a test can fail instead of hanging when the expected
        // call does not come.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int waiting_ = 0;
};

class FakeRuntime : public qx::ModelRuntime {
public:
    Gate loadGate;
    Gate generateGate;
    Gate embedGate;
    // Atomic because threads under test change the counters while the test reads them without the
    // mutex.
    std::atomic<int> loads{0};
    // Image loads are counted here and in the total above, so text loads are the difference when
    // no language model is loaded.
    std::atomic<int> imageLoads{0};
    std::atomic<int> compiles{0};
    std::atomic<bool> failLoads{false};
    std::atomic<bool> failEmbeds{false};

    // Guards the queue and the three lists below, which model calls on several threads change.
    std::mutex mutex;
    std::deque<qx::Result<std::string>> answers;  // next answers of generate; default: a valid card
    std::vector<qx::GenerationRequest> generations;
    std::vector<qx::EmbeddingInput> embedInputs;
    std::vector<qx::EmbeddingTask> embedTasks;

    static std::string validAnswer() {
        return R"({"kind":"document","source":"Enel","type":"bill","date":null,"description":"bolletta luce","summary":"Bolletta Enel."})";
    }

    qx::Result<std::shared_ptr<qx::VisionLanguageModel>> loadVisionLanguageModel(
        const std::filesystem::path&) override {
        // Counted before the gate, so a load that is held or later fails is already included.
        ++loads;
        loadGate.pass();
        // Read after the gate, so a test can decide on failure while the load is waiting.
        if (failLoads) return qx::Error("caricamento fallito");
        return std::shared_ptr<qx::VisionLanguageModel>(std::make_shared<Language>(*this));
    }

    qx::Result<std::shared_ptr<qx::EmbeddingModel>> loadEmbeddingModel(const std::filesystem::path&,
                                                                       bool withVision) override {
        ++loads;
        if (withVision) ++imageLoads;
        loadGate.pass();
        if (failLoads) return qx::Error("caricamento fallito");
        return std::shared_ptr<qx::EmbeddingModel>(std::make_shared<Embedding>(*this));
    }

    // A vector that depends on the text, so tests can tell which text was embedded.
    static std::vector<float> vectorFor(const std::string& text, int dimensions) {
        std::vector<float> v(static_cast<size_t>(dimensions), 0.0f);
        // Each byte is weighted by its position, so the same letters in another order give another
        // vector. For "ab" in 256 dimensions the sums are 97 and 98 × 2 = 196; with the 1 added
        // below they are 98 and 196, or about 0.447 and 0.894 after scaling.
        for (size_t i = 0; i < text.size(); ++i) v[i % v.size()] += float(uint8_t(text[i])) * float(i + 1);
        // Keeps the norm above zero: an empty text gives 1 followed by zeros instead of a division
        // by zero.
        v[0] += 1.0f;
        double norm = 0.0;
        for (float x : v) norm += double(x) * x;
        for (float& x : v) x = float(x / std::sqrt(norm));
        return v;
    }

private:
    class Language : public qx::VisionLanguageModel {
    public:
        explicit Language(FakeRuntime& owner) : owner_(owner) {}
        qx::Result<std::shared_ptr<const qx::TokenGrammar>> compileGrammar(std::string_view schema) override {
            ++owner_.compiles;
            qx::TokenVocabulary vocabulary;
            // Token b is the single byte b, and the empty token 256 ends the sequence, so a
            // grammar can be compiled without a tokenizer.
            for (int b = 0; b < 256; ++b) vocabulary.tokenBytes.push_back(std::string(1, char(b)));
            vocabulary.tokenBytes.push_back("");
            vocabulary.endOfSequenceIds = {256};
            return qx::TokenGrammar::compile(schema, vocabulary);
        }
        qx::Result<std::string> generate(const qx::GenerationRequest& request,
                                         const std::shared_ptr<const qx::TokenGrammar>&) override {
            // Waits before taking the mutex. A held call therefore blocks neither other calls nor
            // a test that reads the lists, and its request is not recorded until it is let
            // through.
            owner_.generateGate.pass();
            std::lock_guard lock(owner_.mutex);
            owner_.generations.push_back(request);
            if (owner_.answers.empty()) return validAnswer();
            // Copied before pop_front destroys the element. Answers are used in the order the test
            // queued them.
            auto next = owner_.answers.front();
            owner_.answers.pop_front();
            return next;
        }

    private:
        // A plain reference, so the runtime must outlive the models it hands out.
        FakeRuntime& owner_;
    };

    class Embedding : public qx::EmbeddingModel {
    public:
        explicit Embedding(FakeRuntime& owner) : owner_(owner) {}
        qx::Result<std::vector<float>> embed(const qx::EmbeddingInput& input, qx::EmbeddingTask task,
                                             int dimensions) override {
            owner_.embedGate.pass();
            {
                std::lock_guard lock(owner_.mutex);
                owner_.embedInputs.push_back(input);
                owner_.embedTasks.push_back(task);
            }
            // Checked after recording, so a failing call still appears among the inputs.
            if (owner_.failEmbeds) return qx::Error("embedding fallito");
            // The suffix separates a picture from an empty text. The pixels do not enter the
            // vector, so two pictures with the same text get the same one.
            return vectorFor(input.text + (input.images.empty() ? "" : "#image"), dimensions);
        }

    private:
        FakeRuntime& owner_;
    };
};

}  // namespace qxtest
