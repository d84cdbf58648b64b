// The fast row pass against the straightforward one: every byte the same.
#include <gtest/gtest.h>

#include "exactness_checks.h"

namespace {

TEST(FastSampler, EveryKernelWritesTheReferenceRunOverRandomImagesAndRuns) {
    // Each test starts its own tally at count 0, so differences found by one comparison can't show
    // up in another test.
    Mismatches mismatches;
    CompareRandomRuns(1, 300, &mismatches);
    // The comparison itself asserts nothing and only fills in the struct, so without this check
    // differences would go unnoticed. One expectation covers the whole run, and its message names
    // just the first difference.
    EXPECT_EQ(mismatches.count, 0) << "first: " << mismatches.first;
}

TEST(FastSampler, RunsAlongEveryEdgeAndAcrossEveryCornerMatchTheReference) {
    Mismatches mismatches;
    CompareEdgeRuns(&mismatches);
    EXPECT_EQ(mismatches.count, 0) << "first: " << mismatches.first;
}

TEST(FastSampler, EveryBandKernelWritesTheReferenceRunInEachLane) {
    Mismatches mismatches;
    CompareBandRuns(1, 300, &mismatches);
    EXPECT_EQ(mismatches.count, 0) << "first: " << mismatches.first;
}

TEST(FastSampler, EveryBandKernelWritesTheReferenceRowsOfALargeFrameAtSlantedAngles) {
    Mismatches mismatches;
    CompareLargeFrameBandRuns(&mismatches);
    EXPECT_EQ(mismatches.count, 0) << "first: " << mismatches.first;
}

TEST(FastRender, WholeRendersMatchTheReferenceRowFunction) {
    Mismatches mismatches;
    CompareWholeRenders(1, 160, &mismatches);
    EXPECT_EQ(mismatches.count, 0) << "first: " << mismatches.first;
}

}  // namespace
