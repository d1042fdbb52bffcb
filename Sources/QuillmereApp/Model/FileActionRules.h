// The small rules behind the file actions, kept apart from the model so each is tested on
// its own. Pure functions apart from the file-system reads noted; thread-safe.
#pragma once

#include "QXCore/Text.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxapp::actions {

// Confidence from which an arrival is safe to accept with the others (inclusive).
inline constexpr double safeConfidence = 0.8;
// A file whose modification date moved by more than this since it was read has changed.
inline constexpr double changedDateTolerance = 1.0;

// True when `path`, standardised and with symbolic links resolved, lies inside `folder`
// (treated the same way) or is that folder: whole components, compared exactly. A sibling
// whose name only begins with the folder's name is outside.
bool isInside(const std::string& path, const std::string& folder);

// The name a file is moved under: the chosen name, plus "." and the file's own extension
// in lower case when the name does not already end in that extension (any letter case).
std::string nameKeepingExtension(const std::string& name, const std::string& filePath);

// The file as it is on disk now; none when it cannot be read.
struct DiskState {
    qx::Instant modified;
    int64_t size = 0;
};
std::optional<DiskState> diskState(const std::string& path);

// Whether a file changed since it was read: its date moved by more than a second either
// way (exactly one second is no change) or its size differs.
bool hasChanged(const DiskState& now, qx::Instant readDate, int64_t readSize);

// "1 file sistemato", "3 file sistemati".
QString movedTitle(int count);

// Detail line of the automatic-move toast: the watched folders' names, then the time,
// all joined by ", " ("Download, Scrivania, 14:32").
QString automaticDetail(const std::vector<std::string>& watchedFolders, const QString& time);

// The mover's allowed roots. In practice mode only the practice folder; otherwise the root
// of the destination folders and the watched folders, without duplicates.
std::vector<std::string> allowedRoots(bool practiceMode, const std::string& practiceFolder,
                                      const std::string& organizedRoot, const std::vector<std::string>& watchedFolders);

}  // namespace qxapp::actions
