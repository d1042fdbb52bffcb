// Whether a stored record stands for a folder, remembered per path: the result rows and the
// grouping of every search ask for each hit, so the file system is asked once per path. An
// application (extension "APP") is never a folder and is not looked up. The memo keeps its
// first answer for a path (a folder made later at that path keeps the old answer) and holds
// at most `capacity` paths, forgetting the least recently asked.
//
//   if (qxapp::FolderMemo::isFolder(hit.record)) sections.folders.push_back(hit);
//
// Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QString>

namespace qxapp {

class FolderMemo final {
public:
    static constexpr int capacity = 4096;

    static bool isFolder(const qx::FileRecord& record);
    static bool isFolder(const QString& path, const QString& upperExtension);
    // How many paths are remembered now.
    static int size();
    static bool remembers(const QString& path);
    static void clearForTesting();
};

}  // namespace qxapp
