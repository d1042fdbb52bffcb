// Fakes of the reader, the describer and the embedder for pipeline and indexer tests: answers
// by file name, failures on demand, a gate that holds the describer, and call counts.
#pragma once

#include "QuillmereApp/Model/FileServices.h"
#include "QXCore/FileTypes.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace qxapp::servicetest {

// A file's modification time on the system clock (g++ 12 has no clock_cast).
inline qx::Instant fileModified(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined gets the default Instant, not an error.
    if (::stat(path.c_str(), &st) != 0) return {};
    // Seconds and nanoseconds are added before the cast, so the part below a second is kept as far
    // as Instant can hold it.
    return qx::Instant{std::chrono::duration_cast<qx::Instant::duration>(std::chrono::seconds{st.st_mtim.tv_sec} +
                                                                         std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
}

// Answers are looked up by bare file name, so files of the same name in different folders share
// them. A name without an entry counts as a document with a text made from its name.
class FakeReader final : public FileReader {
public:
    qx::Result<qx::Inspection> inspect(const std::string& path) override {
        const int reading = ++readingNow;
        // Raises the maximum without a lock. With a maximum of 2 and a third reader, 3 replaces 2.
        // If another thread changes it first, the failed exchange reloads seen and the loop ends
        // once seen is 3 or more.
        for (int seen = mostAtOnce.load(); reading > seen && !mostAtOnce.compare_exchange_weak(seen, reading);) {}
        // The sleep comes before the lock, so that slow readings overlap as they would on a real
        // disk and do not queue behind each other.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        --readingNow;
        std::lock_guard guard(lock);
        // Counted before the failure check, so failed readings are included.
        ++calls;
        const std::string name = std::filesystem::path(path).filename().string();
        if (failing.contains(name)) return qx::Error("Impossibile leggere " + name);
        qx::Inspection inspection;
        inspection.url = path;
        inspection.guessedKind = kinds.contains(name) ? kinds[name] : qx::FileKind::document;
        inspection.text = texts.contains(name) ? texts[name] : "testo di " + name;
        inspection.facts.fileDate = fileModified(path);
        if (facts.contains(name)) {
            // Facts set by a test replace the whole structure, but the date still comes from the
            // disk. Otherwise each such test would have to fill it in to match its file.
            qx::Instant keep = inspection.facts.fileDate;
            inspection.facts = facts[name];
            inspection.facts.fileDate = keep;
        }
        // Pictures come with the thumbnail the reader helper decoded: one grey pixel.
        if (qx::isImage(qx::contentTypeForExtension(qx::lowercasedExtension(path))) && !undecoded.contains(name))
            inspection.image = qx::RgbImage{1, 1, {128, 128, 128}};
        return inspection;
    }

    std::mutex lock;
    std::map<std::string, std::string> texts;
    std::map<std::string, qx::FileKind> kinds;
    std::map<std::string, qx::HiddenFacts> facts;
    std::set<std::string> failing;
    std::set<std::string> undecoded;  // pictures the helper could not decode
    int calls = 0;
    std::chrono::milliseconds delay{0};  // a slow disk
    int parallel = 1;                    // files read at once, as parallelReads() says
    std::atomic<int> readingNow{0}, mostAtOnce{0};
    int parallelReads() const override { return parallel; }
};

// Each call is noted, waits at the gate, runs the hook and then gets its answer. The lock is let
// go during the wait and the hook, so a test can look at the calls meanwhile.
class FakeDescriber final : public FileDescriber {
public:
    qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection&,
                                      qx::NamingLanguage language) override {
        std::unique_lock guard(lock);
        // Noted before the gate, so a test can tell that a held call has arrived.
        described.push_back(fileName);
        languages.push_back(language);
        opened.wait(guard, [&] { return !gated; });
        if (whileDescribing) {
            // The hook is copied under the lock and run without it. It may therefore take its time
            // or call describedNames(), which needs the same lock.
            auto hook = whileDescribing;
            guard.unlock();
            hook(fileName);
            guard.lock();
        }
        // A set error wins over every card, and a card for the file name wins over the default
        // one.
        if (error) return qx::Error(*error);
        if (cards.contains(fileName)) return cards[fileName];
        return card;
    }
    void unload() override { ++unloads; }

    void hold() {
        std::lock_guard guard(lock);
        gated = true;
    }
    void release() {
        {
            std::lock_guard guard(lock);
            gated = false;
        }
        // Wakes every waiting call, after the inner block has let go of the lock they need to go
        // on.
        opened.notify_all();
    }
    std::vector<std::string> describedNames() {
        std::lock_guard guard(lock);
        return described;
    }

    std::mutex lock;
    std::condition_variable opened;
    bool gated = false;
    qx::FileCard card{qx::FileKind::document, std::string("Enel"), qx::DocumentType::bill,
                      std::string("2024-03"), "bolletta luce",     "Bolletta della luce di marzo"};
    std::map<std::string, qx::FileCard> cards;
    std::optional<std::string> error;
    std::vector<std::string> described;
    std::vector<qx::NamingLanguage> languages;
    std::function<void(const std::string&)> whileDescribing;
    std::atomic<int> unloads{0};
};

// The constants differ by method, 0.5 for documents, 0.25 for images and 1.0 for queries, so a
// vector shows which call made it.
class FakeEmbedder final : public FileEmbedder {
public:
    qx::Result<std::vector<float>> embedDocument(const std::string& text, const std::optional<std::string>&) override {
        std::lock_guard guard(lock);
        // Kept before the failure check, so a failed attempt also appears in the list.
        documents.push_back(text);
        if (failing) return qx::Error("Il modello non è ancora sul computer.");
        std::vector<float> v(256, 0.5f);
        // A text of 21 bytes gives a first value of 21; texts of equal length still share one
        // vector.
        if (vectorsByLength) v[0] = float(text.size());  // tells the texts' vectors apart
        return v;
    }
    std::vector<qx::Result<std::vector<float>>> embedDocuments(const std::vector<std::string>& texts) override {
        {
            // The lock ends with this block. The base class call below may come back to
            // embedDocument(), which takes the same lock, and a std::mutex cannot be locked twice
            // by one thread.
            std::lock_guard guard(lock);
            batches.push_back(texts.size());
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return FileEmbedder::embedDocuments(texts);
    }
    qx::Result<std::vector<float>> embedImage(const qx::RgbImage& pixels) override {
        std::lock_guard guard(lock);
        images.push_back(pixels);
        if (failing) return qx::Error("Il modello non è ancora sul computer.");
        return std::vector<float>(256, 0.25f);
    }
    qx::Result<std::vector<float>> embedQuery(const std::string&) override {
        // Reads the flag without the lock, which works because it is atomic. Queries are not
        // recorded here.
        if (failing) return qx::Error("Il modello non è ancora sul computer.");
        return std::vector<float>(256, 1.0f);
    }
    void releaseImages() override { ++releases; }
    void unload() override { ++unloads; }
    void trimMemory() override { ++trims; }

    std::mutex lock;
    std::vector<std::string> documents;
    std::vector<qx::RgbImage> images;
    std::vector<size_t> batches;  // texts per embedDocuments call
    std::atomic<bool> failing{false};
    std::atomic<bool> vectorsByLength{false};
    std::chrono::milliseconds delay{0};  // a slow model, per embedDocuments call
    std::atomic<int> releases{0}, unloads{0}, trims{0};
};

}  // namespace qxapp::servicetest
