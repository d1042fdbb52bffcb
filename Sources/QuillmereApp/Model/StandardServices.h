// The production services of the app model behind the model's interfaces: the real folder
// watcher, the file catalogue search and the quick text reader.
//
//   factory.watcher = [] { return qxapp::makeFolderWatcher(); };
//
// Call on the Qt event loop's thread (the adapters that deliver results live there).
#pragma once

#include "QuillmereApp/Model/AppServices.h"

namespace qxapp {

// The pieces of the standard wiring that stand alone, exposed for tests.
std::unique_ptr<WatcherService> makeFolderWatcher();
std::unique_ptr<CatalogService> makeCatalog(std::shared_ptr<qx::Library> library);
// Up to 2000 characters of a file's text, read without images or text recognition.
std::optional<std::string> quickText(const std::string& path);

}  // namespace qxapp
