#include "QXReader/PdfReader.h"

#include "QXCore/Text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace qx::PdfReader {
namespace {

// Pages are rendered at most this large whatever the request: a page that claims to be
// kilometres wide must not become a gigapixel bitmap.
constexpr int kMaxRenderSide = 4096;

void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::unique_ptr<poppler::document> open(const std::filesystem::path& file) {
    silencePoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
    if (!document) return nullptr;
    // A document with only an owner password opens; one that needs a user password does not.
    if (document->is_locked() && !document->unlock("", "")) return nullptr;
    if (document->is_locked()) return nullptr;
    return document;
}

// Page `index` with its longer side at `longestSide` pixels, or, when `pageWidth` > 0, its
// width at `pageWidth`; never more than kMaxRenderSide on either side.
std::optional<RgbImage> render(const poppler::document& document, int index, int longestSide, int pageWidth = 0) {
    if (index < 0 || index >= document.pages() || (longestSide <= 0 && pageWidth <= 0)) return std::nullopt;
    std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) return std::nullopt;
    poppler::rectf box = page->page_rect(poppler::media_box);
    const double width = box.width(), height = box.height();
    const double longer = std::max(width, height);
    if (!(longer > 0) || !(std::min(width, height) > 0) || !std::isfinite(longer)) return std::nullopt;
    double scale = pageWidth > 0 ? double(pageWidth) / width : double(longestSide) / longer;
    scale = std::min(scale, double(kMaxRenderSide) / longer);
    const double dpi = 72.0 * scale;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    RgbImage out;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    const char* data = image.const_data();
    const int stride = image.bytes_per_row();
    // ARGB32 is stored as B, G, R, A bytes, premultiplied; the paper is opaque white.
    for (int y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * stride);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.rowBytes();
        for (int x = 0; x < out.width; ++x) {
            const uint8_t b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
            const int white = 255 - a;
            dst[x * 3] = static_cast<uint8_t>(std::min(255, r + white));
            dst[x * 3 + 1] = static_cast<uint8_t>(std::min(255, g + white));
            dst[x * 3 + 2] = static_cast<uint8_t>(std::min(255, b + white));
        }
    }
    return out;
}

}  // namespace

PdfContent read(const std::filesystem::path& file, int64_t maxTextLength, int maxImageSide, int maxPages,
                size_t renderBelowCharacters) {
    PdfContent content;
    auto document = open(file);
    if (!document) return content;
    content.opened = true;
    const int pages = std::min(document->pages(), maxPages);
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (page) {
            poppler::byte_array utf8 = page->text().to_utf8();
            std::string pageText(utf8.data(), utf8.size());
            // Poppler gives a picture-only page a line break or two; that is no text.
            if (!text::trimmed(pageText).empty()) {
                content.text += pageText;
                content.text += '\n';
            }
        }
        if (static_cast<int64_t>(text::graphemeCount(content.text)) > maxTextLength) break;
    }
    if (renderBelowCharacters == SIZE_MAX ||
        text::graphemeCount(text::trimmed(content.text)) <= renderBelowCharacters) {
        content.firstPage = render(*document, 0, maxImageSide);
    }
    return content;
}

std::optional<RgbImage> renderFirstPage(const std::filesystem::path& file, int longestSide) {
    auto document = open(file);
    if (!document) return std::nullopt;
    return render(*document, 0, longestSide);
}

std::optional<std::vector<RgbImage>> renderPages(const std::filesystem::path& file, const PageRequest& request) {
    auto document = open(file);
    if (!document) return std::nullopt;
    std::vector<RgbImage> pages;
    size_t bytes = 0;
    const int count = std::min(document->pages(), std::max(request.maxPages, 1));
    for (int i = 0; i < count; ++i) {
        auto page = render(*document, i, request.longestSide, request.pageWidth);
        if (!page) continue;
        bytes += page->pixels.size();
        // The page that passes the budget is not kept: the answer stays within it.
        if (bytes > request.maxBytes && !pages.empty()) break;
        pages.push_back(std::move(*page));
    }
    return pages;
}

}  // namespace qx::PdfReader
