// How the pipeline's and the light indexer's progress reports share the one shown progress.
#include "QuillmereApp/Model/IndexingTracker.h"

#include <gtest/gtest.h>

using qxapp::IndexingProgress;
using qxapp::IndexingTracker;

namespace {

// A batch has ended once done reaches or passes the total, so 10 of 10, 0 of 0 and 12 of 10 all
// end it and 3 of 10 does not. A new tracker for each case keeps earlier progress from counting as
// a shown run.
TEST(IndexingTrackerTest, PipelineReportsShowProgressUntilTheBatchEnds) {
    struct Case {
        IndexingProgress report;
        bool ends;
    } cases[] = {{{3, 10, 2.0}, false}, {{10, 10, 2.0}, true}, {{0, 0, 3.0}, true}, {{12, 10, 1.0}, true}};
    for (const auto& c : cases) {
        IndexingTracker tracker;
        auto step = tracker.pipelineReport(c.report, true);
        EXPECT_EQ(step.ended, c.ends);
        EXPECT_EQ(tracker.shown().has_value(), !c.ends);
        EXPECT_FALSE(step.firstIndexingFinished) << "nothing was shown before";
    }
}

// An end counts only if that indexer had shown progress. For the pipeline the second argument must
// also be true, while the light indexer has no such condition.
TEST(IndexingTrackerTest, FirstIndexingFinishesWhenAShownRunEnds) {
    IndexingTracker light;
    light.lightReport(IndexingProgress{0, 0, 0});  // no check of done against total
    EXPECT_TRUE(light.shown());
    EXPECT_TRUE(light.lightReport(std::nullopt).firstIndexingFinished);

    IndexingTracker pipeline;
    pipeline.pipelineReport({1, 4, 3.0}, false);
    EXPECT_FALSE(pipeline.pipelineReport({0, 0, 3.0}, false).firstIndexingFinished)
        << "a batch before the onboarding does not count";
    // The same tracker is used again: the batch that did not count leaves nothing behind that
    // stops a later one from counting.
    pipeline.pipelineReport({1, 4, 3.0}, true);
    EXPECT_TRUE(pipeline.pipelineReport({0, 0, 3.0}, true).firstIndexingFinished);

    IndexingTracker idle;
    EXPECT_FALSE(idle.lightReport(std::nullopt).firstIndexingFinished);
}

// The tracker keeps the last progress of each indexer and shows the newer one. When one ends, it
// falls back to what the other last reported, here from 1 of 3 to 5 of 100.
TEST(IndexingTrackerTest, OneIndexerEndingNeitherHidesTheOtherNorFinishesTheFirstIndexing) {
    IndexingTracker tracker;
    tracker.lightReport(IndexingProgress{5, 100, 0.5});
    tracker.pipelineReport({1, 3, 3.0}, true);
    EXPECT_EQ(tracker.shown(), (IndexingProgress{1, 3, 3.0})) << "the latest report wins";

    auto pipelineEnd = tracker.pipelineReport({0, 0, 3.0}, true);
    EXPECT_TRUE(pipelineEnd.ended);
    EXPECT_FALSE(pipelineEnd.firstIndexingFinished) << "the search folders are still being read";
    EXPECT_EQ(tracker.shown(), (IndexingProgress{5, 100, 0.5}));

    tracker.lightReport(IndexingProgress{6, 100, 0.5});
    EXPECT_EQ(tracker.shown(), (IndexingProgress{6, 100, 0.5}));
    EXPECT_TRUE(tracker.lightReport(std::nullopt).firstIndexingFinished);
    EXPECT_FALSE(tracker.shown());
}

// The pipeline reports false throughout, so its own batch cannot finish the first indexing. The
// true at the end can come only from the light run, whose end was remembered while the pipeline
// was still busy.
TEST(IndexingTrackerTest, LightRunEndingWhilePipelineRunsWaitsForThePipeline) {
    IndexingTracker tracker;
    tracker.pipelineReport({1, 3, 3.0}, false);
    tracker.lightReport(IndexingProgress{1, 2, 0.5});
    EXPECT_FALSE(tracker.lightReport(std::nullopt).firstIndexingFinished);
    EXPECT_EQ(tracker.shown(), (IndexingProgress{1, 3, 3.0}));
    EXPECT_TRUE(tracker.pipelineReport({0, 0, 3.0}, false).firstIndexingFinished)
        << "the finished light run counts once nothing else runs";
}

}  // namespace
