// Adapters from the on-device services (file reader, describer, embedder, model downloader) to
// the interfaces the pipeline, the light indexer and the app model take.
//
//   auto embedder = std::make_shared<qx::Embedder>(qx::ModelCatalog::embedder);
//   Pipeline::Services s{library, makeFileReader(4000, 768, true), makeFileDescriber(),
//                        makeFileEmbedder(embedder), &clock};
//
// Every adapter is as thread-safe as the service it wraps (all of them are).
#pragma once

#include "QuillmereApp/Model/AppServices.h"

#include <memory>

namespace qx {
class Embedder;
}

namespace qxapp {

// Pictures and PDFs are read in `parallelReads` helper processes (see qx::ReaderPool).
std::shared_ptr<FileReader> makeFileReader(int64_t maxTextLength, int64_t maxImageSide, bool recognizeText,
                                           int parallelReads = 1);
std::shared_ptr<FileEmbedder> makeFileEmbedder(std::shared_ptr<qx::Embedder> embedder);
// The vision-language describer; loads nothing until the first file.
std::shared_ptr<FileDescriber> makeFileDescriber();
// Downloads from the model hub (QUILLMERE_HUB_URL overrides its address).
std::shared_ptr<ModelInstaller> makeModelInstaller();

}  // namespace qxapp

namespace qxapp {

// The pipeline over a library, with the pipeline's reader (4000 characters, 768 pixels, text
// recognition), its own describer, the shared embedder and the model's clock.
std::shared_ptr<PipelineService> makePipeline(std::shared_ptr<qx::Library> library,
                                              std::shared_ptr<FileEmbedder> embedder,
                                              std::shared_ptr<FileDescriber> describer,
                                              std::shared_ptr<AppClock> clock);

}  // namespace qxapp

namespace qxapp {

// Search-only indexing over a library, with its own reader (4000 characters, 512 pixels, text
// recognition) and the shared embedder.
std::unique_ptr<IndexerService> makeLightIndexer(std::shared_ptr<qx::Library> library,
                                                 std::shared_ptr<FileEmbedder> embedder,
                                                 std::shared_ptr<AppClock> clock);

}  // namespace qxapp
