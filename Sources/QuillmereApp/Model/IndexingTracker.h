// Merges the progress of the two background indexers into the one progress the views show.
//
// The pipeline (new files of the watched folders) and the light indexer (search folders)
// run at the same time. Each keeps its own slot, so the end of one never hides the other's
// progress: the shown value is the latest report of an indexer that is still running. The
// first indexing counts as finished only once every indexer whose progress was shown has
// ended; a pipeline batch counts towards it only after the onboarding.
//
//   auto step = tracker.pipelineReport(p, settings.onboardingDone());
//   if (step.firstIndexingFinished) markFirstIndexingDone();
//
// Not thread-safe: the app model calls it on its own thread.
#pragma once

#include "QuillmereApp/Model/IndexingProgress.h"

#include <optional>

namespace qxapp {

class IndexingTracker {
public:
    struct Step {
        bool ended = false;                  // the report ended that indexer's run or batch
        bool firstIndexingFinished = false;  // the first indexing has now really finished
    };

    // A pipeline report: (done < total, total > 0) is work in progress; anything else ends
    // the batch.
    Step pipelineReport(const IndexingProgress& progress, bool onboardingDone);
    // A light-indexer report; none means the run ended.
    Step lightReport(const std::optional<IndexingProgress>& progress);

    const std::optional<IndexingProgress>& shown() const { return shown_; }

private:
    Step finish(bool countsTowardsFirst);

    std::optional<IndexingProgress> pipeline_;
    std::optional<IndexingProgress> light_;
    std::optional<IndexingProgress> shown_;
    bool endedWhileShown_ = false;
};

}  // namespace qxapp
