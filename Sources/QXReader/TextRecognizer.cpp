#include "QXReader/TextRecognizer.h"

#include "QXCore/Text.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::TextRecognizer {
namespace {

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

std::string recognize(const RgbImage& image) {
    if (image.empty() || image.pixels.size() < image.rowBytes() * static_cast<size_t>(image.height)) return {};
    Engine engine = pool().take();
    if (!engine) return {};
    engine->SetImage(image.pixels.data(), image.width, image.height, 3, static_cast<int>(image.rowBytes()));
    // Screens and renderings carry no resolution; this silences the guess and sizes the
    // layout analysis for screen text.
    engine->SetSourceResolution(144);
    std::string out;
    if (engine->Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!line) continue;
                std::string text = text::trimmed(line.get());
                if (text.empty()) continue;
                if (!out.empty()) out += '\n';
                out += text;
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    pool().give(std::move(engine));
    return out;
}

}  // namespace qx::TextRecognizer
