// The benchmark cases: the mirror through the host's row loop, a plain copy
// of the same pixels, OpenCV's warpAffine, and the mirror over growing frames.
#ifndef VITRELLE_MIRROR_CASES_H
#define VITRELLE_MIRROR_CASES_H

#include <string>
#include <vector>

#include "bench/bench_frame.h"

namespace benchmark {
class State;
}

namespace vitrelle::bench {

inline constexpr int32_t kFrameWidth = 3840;
inline constexpr int32_t kFrameHeight = 2160;
inline constexpr double kAngles[] = {0, 30, 90, 200, 270};
inline constexpr double kFades[] = {1, 0.5};
inline constexpr double kScalingAngle = 30;
inline constexpr int kScalingMegapixels[] = {1, 2, 4, 8, 16, 32, 64};

std::string MirrorName(double angle, double fade, int threads);
std::string CopyName(double angle, int threads);
std::string WarpName(double angle, int threads);
std::string ScalingName(int megapixels, int threads);
// The frame of the scaling cases.
void ScaledSize(int megapixels, int32_t *width, int32_t *height);
// 1 and all cores.
std::vector<int> ThreadCounts();

// The 3840 x 2160 frame the mirror, the copy and the warp share.
Frame &BenchFrame();

void RegisterMirrorCases();

// The cases' bodies over any frame: the mirror through the row loop, and a
// copy of the fill side's pixels. Both count the process's CPU time a frame
// ("cpu ms", every thread's) beside the wall time.
void MirrorFrame(benchmark::State &state, Frame &frame, const FillRows &rows, MirrorCase mirror, int threads);
void CopyFrame(benchmark::State &state, Frame &frame, const FillRows &rows, int threads);
double ProcessSeconds();
void SetCpuCounter(benchmark::State &state, double seconds);
// OpenCV's warpAffine of the same reflection over the frame; only in a build with OpenCV.
void WarpFrame(benchmark::State &state, Frame &frame, double angle, int threads);
// Only in a build with OpenCV.
void RegisterWarpCases();

}  // namespace vitrelle::bench

#endif
