// Progress of the running indexing, as the indexing banner, the sidebar and the menu-bar
// label show it. Value type; equal when all three fields are equal.
#pragma once

#include <QMetaType>

#include <algorithm>

namespace qxapp {

struct IndexingProgress {
    int done = 0;
    int total = 0;
    double secondsPerFile = 0;

    int remaining() const { return std::max(total - done, 0); }
    double etaSeconds() const { return double(remaining()) * secondsPerFile; }
    bool operator==(const IndexingProgress&) const = default;
};

}  // namespace qxapp

Q_DECLARE_METATYPE(qxapp::IndexingProgress)
