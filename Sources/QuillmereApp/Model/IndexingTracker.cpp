/*
 * Both kinds of report follow one path: work in progress fills the sender's slot and is shown at
 * once, while an end empties that slot, shows whatever the other one holds and goes through
 * finish().
 */
#include "QuillmereApp/Model/IndexingTracker.h"

namespace qxapp {

IndexingTracker::Step IndexingTracker::pipelineReport(const IndexingProgress& progress, bool onboardingDone) {
    if (progress.total != 0 && progress.done < progress.total) {
        pipeline_ = progress;
        shown_ = progress;
        return {};
    }
    const bool wasShown = pipeline_.has_value();
    pipeline_.reset();
    shown_ = light_;
    return finish(wasShown && onboardingDone);
}

IndexingTracker::Step IndexingTracker::lightReport(const std::optional<IndexingProgress>& progress) {
    if (progress) {
        light_ = progress;
        shown_ = progress;
        return {};
    }
    const bool wasShown = light_.has_value();
    light_.reset();
    shown_ = pipeline_;
    return finish(wasShown);
}

IndexingTracker::Step IndexingTracker::finish(bool countsTowardsFirst) {
    Step step;
    step.ended = true;
    if (countsTowardsFirst) endedWhileShown_ = true;
    // With both indexers running, the first end only sets the flag; the second finds both slots
    // empty, signals the finish and clears the flag again.
    if (endedWhileShown_ && !pipeline_ && !light_) {
        step.firstIndexingFinished = true;
        endedWhileShown_ = false;
    }
    return step;
}

}  // namespace qxapp
