/*
 * Answers whether a path is a directory from one cache shared by the process, touching the file
 * system only on a miss.
 */
#include "QuillmereApp/Shared/FolderMemo.h"

#include <QCache>
#include <QFileInfo>

namespace qxapp {

namespace {

QCache<QString, bool>& memo() {
    static QCache<QString, bool> cache(FolderMemo::capacity);
    return cache;
}

}  // namespace

bool FolderMemo::isFolder(const qx::FileRecord& record) {
    return isFolder(QString::fromStdString(record.path), QString::fromStdString(record.fileExtension()));
}

bool FolderMemo::isFolder(const QString& path, const QString& upperExtension) {
    if (upperExtension == QLatin1String("APP")) return false;
    // A hit also counts as a use, which keeps the path from being evicted soon.
    if (const bool* known = memo().object(path)) return *known;
    // Linux has no file packages: every directory is a folder.
    const bool folder = QFileInfo(path).isDir();
    // The cache owns this bool and deletes it on eviction, so callers get a copy.
    memo().insert(path, new bool(folder));
    return folder;
}

int FolderMemo::size() {
    return int(memo().size());
}

bool FolderMemo::remembers(const QString& path) {
    return memo().contains(path);
}

void FolderMemo::clearForTesting() {
    memo().clear();
}

}  // namespace qxapp
