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
