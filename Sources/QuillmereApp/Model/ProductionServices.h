// The production services of the app model behind the model's interfaces: the folder watcher,
// the file catalogue search, the embedder, the readers and the describer under the pipeline and
// the light indexer, the model downloader and the quick text reader, sharing one embedder and
// one clock.
//
//   qxapp::AppModel model(qxapp::standardServices());
//
// Call on the Qt event loop's thread (the adapters that deliver results live there).
#pragma once

#include "QuillmereApp/Model/AppServices.h"

namespace qxapp {

ServiceFactory standardServices();

// The pieces of the standard wiring that stand alone, exposed for tests.
std::unique_ptr<WatcherService> makeFolderWatcher();
std::unique_ptr<CatalogService> makeCatalog(std::shared_ptr<qx::Library> library);
// Up to 2000 characters of a file's text, read without images or text recognition.
std::optional<std::string> quickText(const std::string& path);

}  // namespace qxapp
