// The row pass at the angles where its lanes walk the source differently (0,
// 30, 137.5 and 200 degrees), on 3840 x 2160 and 7680 x 4320 frames, on 1, 2
// and all threads, beside OpenCV's warpAffine and a copy of the same pixels.
#ifndef VITRELLE_PASS_CASES_H
#define VITRELLE_PASS_CASES_H

#include <cstdio>
#include <functional>
#include <string>

namespace vitrelle::bench {

// what: "ours", "opencv" or "copy".
std::string PassName(const char *what, int32_t width, int32_t height, double angle, int threads);
void RegisterPassCases();

// Figures of a case by name: wall seconds a frame and CPU seconds a frame
// (every thread's), negative when it did not run.
struct PassFigures {
    double seconds = -1;
    double cpuSeconds = -1;
};
typedef std::function<PassFigures(const std::string &)> PassLookup;
void PrintPassTable(const PassLookup &figures, std::FILE *out);

}  // namespace vitrelle::bench

#endif
