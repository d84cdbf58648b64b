// The fast row pass against the straightforward one over random and edge
// cases, without a test framework, so that the Windows build can run them
// under Wine as the native tests do.
#ifndef VITRELLE_EXACTNESS_CHECKS_H
#define VITRELLE_EXACTNESS_CHECKS_H

#include <stdint.h>

#include <string>

struct Mismatches {
    int count = 0;
    std::string first;  // what was compared when the first one showed
};

// Runs of ResampleSpan, whole and in pieces with every kernel the processor
// runs, over random images, layouts, fades and runs.
void CompareRandomRuns(uint32_t firstSeed, uint32_t lastSeed, Mismatches *out);
// Runs along every edge of small images and across their corners.
void CompareEdgeRuns(Mismatches *out);
// Bands of such runs, one a lane, with every band kernel the processor runs.
void CompareBandRuns(uint32_t firstSeed, uint32_t lastSeed, Mismatches *out);
// Bands of a 7680 x 4320 frame's reflected rows at 30, 137.5 and 200 degrees,
// with every band kernel the processor runs, their lines streamed.
void CompareLargeFrameBandRuns(Mismatches *out);
// Whole RenderMirror calls against the reference row function, with every band kernel and shares
// of 1 to 20 rows.
void CompareWholeRenders(uint32_t firstSeed, uint32_t lastSeed, Mismatches *out);

#endif
