// OpenCV's warpAffine with the mirror's reflection: bilinear, and pixels
// that map off the image left alone, as the mirror leaves its kept side.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <utility>

#include "bench/mirror_cases.h"

namespace vitrelle::bench {

namespace {

// The setup for one frame and angle. `written` counts the pixels the warp really fills, which the
// throughput figure is based on.
struct Warp {
    cv::Mat matrix;  // destination position to source position
    int64_t written = 0;
    std::vector<uint8_t> destPixels;
};

// The reflection across the line the mirror uses. OpenCV puts pixel centres
// on whole numbers, the mirror on halves.
cv::Mat ReflectionMatrix(const RowPassPlan &line) {
    // Reflecting p across a*x + b*y + c = 0 gives p - 2 * (a*x + b*y + c) / (a*a + b*b) * (a, b);
    // dividing by norm lets the coefficients have any length. Moving from half to whole pixel
    // centres adds 0.5 * (a + b) to c. With a = 0, b = 1 and lineC = -4, c is -3.5 and y becomes 7
    // - y, so rows 0 and 7 swap.
    const double a = line.lineA;
    const double b = line.lineB;
    const double norm = a * a + b * b;
    const double c = line.lineC + 0.5 * (a + b);
    cv::Mat matrix(2, 3, CV_64F);
    matrix.at<double>(0, 0) = 1.0 - 2.0 * a * a / norm;
    matrix.at<double>(0, 1) = -2.0 * a * b / norm;
    matrix.at<double>(0, 2) = -2.0 * a * c / norm;
    matrix.at<double>(1, 0) = -2.0 * a * b / norm;
    matrix.at<double>(1, 1) = 1.0 - 2.0 * b * b / norm;
    matrix.at<double>(1, 2) = -2.0 * b * c / norm;
    return matrix;
}

void WarpOnce(Frame &frame, Warp &warp) {
    // Both Mats wrap existing memory. dest already has the size and type warpAffine wants, so the
    // result lands in destPixels without a new allocation.
    const cv::Mat source(frame.height, frame.width, CV_8UC4, frame.sourcePixels.data());
    cv::Mat dest(frame.height, frame.width, CV_8UC4, warp.destPixels.data());
    cv::warpAffine(source, dest, warp.matrix, dest.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_TRANSPARENT);
}

// Cached by frame address and angle, so a frame must stay in place while its entry is used.
// std::map keeps references valid as entries are added.
Warp &WarpFor(Frame &frame, double angle) {
    static std::map<std::pair<const Frame *, double>, Warp> warps;
    auto found = warps.find({&frame, angle});
    if (found != warps.end()) {
        return found->second;
    }
    RowPassPlan line{};
    FindFillRows(&frame, MirrorCase{angle, 1.0}, &line);
    Warp &warp = warps[{&frame, angle}];
    warp.matrix = ReflectionMatrix(line);
    warp.destPixels.resize(frame.sourcePixels.size());
    // The marker has to be in place before the first warp: pixels that still hold it afterwards
    // are the ones the warp left alone.
    FillWithMarker(&warp.destPixels);
    WarpOnce(frame, warp);
    for (size_t i = 0; i < warp.destPixels.size(); i += 4) {
        warp.written += !IsMarker(&warp.destPixels[i]);
    }
    return warp;
}

}  // namespace

// WarpFor runs before the clock starts, so building the matrix and counting pixels stay out of the
// timings.
void WarpFrame(benchmark::State &state, Frame &frame, double angle, int threads) {
    Warp &warp = WarpFor(frame, angle);
    cv::setNumThreads(threads);
    const double cpuStart = ProcessSeconds();
    for (auto _ : state) {
        WarpOnce(frame, warp);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(warp.written);
    // The value is for one iteration; the flag multiplies it by the iterations and divides by the
    // time. 4,000,000 pixels in 2 ms reads as 2000.
    state.counters["Mpix/s"] =
        benchmark::Counter(double(warp.written) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    SetCpuCounter(state, ProcessSeconds() - cpuStart);
}

void RegisterWarpCases() {
    for (int threads : ThreadCounts()) {
        for (double angle : kAngles) {
            benchmark::RegisterBenchmark(
                WarpName(angle, threads).c_str(),
                [=](benchmark::State &state) { WarpFrame(state, BenchFrame(), angle, threads); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace vitrelle::bench
