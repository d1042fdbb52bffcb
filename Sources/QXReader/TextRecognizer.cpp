#include "QXReader/TextRecognizer.h"

#include "QXCore/Text.h"
#include "QXReader/ScanPage.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::TextRecognizer {
namespace {

// Tesseract splits a page over teams of OpenMP threads, which doubles the CPU time of a page
// for no gain when pages are already read side by side. OMP_THREAD_LIMIT would stop it, but
// OpenMP reads it once, as libgomp is loaded before main(), and the C library's start-up resets
// the environment afterwards, so no code of ours can set it in time. Allowing no active
// parallel level has the same effect from inside the process: every team is one thread. A
// limit the user set stays in charge. Looked up by name, as only tesseract links OpenMP.
void keepTesseractOnOneThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("OMP_THREAD_LIMIT")) return;
        using SetLevels = void (*)(int);
        if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
    });
}

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

class EnginePool {
public:
    Engine take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                Engine engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        // Loading happens outside the lock so that callers with an engine are not held up.
        keepTesseractOnOneThread();
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        engine->SetVariable("debug_file", "/dev/null");
        if (engine->Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        return engine;
    }

    void give(Engine engine) {
        engine->Clear();
        std::lock_guard lock(mutex_);
        if (idle_.size() < std::max(2u, std::thread::hardware_concurrency())) idle_.push_back(std::move(engine));
    }

private:
    std::mutex mutex_;
    std::vector<Engine> idle_;
};

// Never destroyed: a thread still recognising while the process exits must not find the
// pool gone.
EnginePool& pool() {
    static EnginePool* shared = new EnginePool;
    return *shared;
}

}  // namespace

bool available() {
    Engine engine = pool().take();
    if (!engine) return false;
    pool().give(std::move(engine));
    return true;
}

namespace {

// A word the engine is this sure of (0 to 100) is taken as read; text upside down or on its
// side comes out as words it is far less sure of.
constexpr float kSureWord = 70;
// A reading with fewer sure characters than this may be a page laid the wrong way.
constexpr size_t kUsefulReading = 12;

struct Reading {
    std::string text;
    size_t characters = 0;      // characters of all words read
    size_t sureCharacters = 0;  // characters of the words read with confidence

    // Most of the text read with confidence, and enough of it to tell.
    bool useful() const { return sureCharacters >= kUsefulReading && 2 * sureCharacters >= characters; }
};

Reading read(tesseract::TessBaseAPI& engine, const RgbImage& image) {
    engine.SetImage(image.pixels.data(), image.width, image.height, 3, static_cast<int>(image.rowBytes()));
    // Screens and renderings carry no resolution; this silences the guess and sizes the
    // layout analysis for screen text.
    engine.SetSourceResolution(144);
    Reading out;
    if (engine.Recognize(nullptr) != 0) return out;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it) return out;
    do {
        std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!line) continue;
        std::string text = text::trimmed(line.get());
        if (text.empty()) continue;
        if (!out.text.empty()) out.text += '\n';
        out.text += text;
    } while (it->Next(tesseract::RIL_TEXTLINE));
    it.reset(engine.GetIterator());
    if (!it) return out;
    do {
        std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!word) continue;
        const size_t length = std::strlen(word.get());
        out.characters += length;
        if (it->Confidence(tesseract::RIL_WORD) >= kSureWord) out.sureCharacters += length;
    } while (it->Next(tesseract::RIL_WORD));
    return out;
}

}  // namespace

std::string recognize(const RgbImage& image) {
    if (image.empty() || image.pixels.size() < image.rowBytes() * static_cast<size_t>(image.height)) return {};
    Engine engine = pool().take();
    if (!engine) return {};
    // A card or receipt on a flatbed fills a corner of a blank page; the margins only mislead
    // the layout analysis. Such a page that reads as next to nothing may lie on its side or
    // upside down: the other three ways are tried and the surest reading wins. A picture with
    // no blank margins (a screenshot) is read once: it is never turned, and most of those that
    // read as nothing hold no text.
    const RgbImage page = ScanPage::trimmed(image);
    const bool laidOnAPage = page.width != image.width || page.height != image.height;
    Reading best = read(*engine, page);
    for (int turns : {2, 1, 3}) {
        if (!laidOnAPage || best.useful()) break;
        Reading turned = read(*engine, ScanPage::turned(page, turns));
        if (turned.sureCharacters > best.sureCharacters) best = std::move(turned);
    }
    pool().give(std::move(engine));
    return best.text;
}

}  // namespace qx::TextRecognizer
