/*
 * Measures the mirror against a plain copy of the same pixels and over frames of growing size.
 * Frames and their fill rows are built on first use inside a benchmark body, before its timed
 * loop, and kept in function statics that later cases share. FindFillRows supplies the columns for
 * the copy and the pixel count for the rates. The names built here are also the keys by which the
 * result tables find their figures, so a change of format has to go through these functions.
 */
#include "bench/mirror_cases.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace vitrelle::bench {

namespace {

Frame &FourKFrame() {
    static std::unique_ptr<Frame> frame = MakeFrame(kFrameWidth, kFrameHeight);
    return *frame;
}

// Fill rows are found once for an angle by a render at fade 1, and the cases at other fades count
// the same pixels. The map never moves its entries, so the returned reference stays good when more
// angles are added.
const FillRows &FourKFillRows(double angle) {
    static std::map<double, FillRows> rows;
    auto found = rows.find(angle);
    if (found == rows.end()) {
        found = rows.emplace(angle, FindFillRows(&FourKFrame(), MirrorCase{angle, 1.0}, nullptr)).first;
    }
    return found->second;
}

void SetPixelCounters(benchmark::State &state, int64_t pixels) {
    state.counters["pixels"] = double(pixels);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

struct CopyJob {
    const Frame *frame;
    uint8_t *dest;
    const FillRows *rows;
};

int32_t VT_CDECL CopyRows(int32_t, int32_t firstRow, int32_t lastRow, void *user) {
    const CopyJob &job = *static_cast<const CopyJob *>(user);
    const size_t stride = size_t(job.frame->width) * 4;
    // lastRow is included, which is why CopyFrame passes height - 1.
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        const int32_t first = job.rows->first[size_t(row)];
        if (first < 0) {
            continue;
        }
        const size_t offset = size_t(row) * stride + size_t(first) * 4;
        // Both ends are included, hence the + 1. Columns 3 to 7 are 5 pixels, or 20 bytes.
        const size_t bytes = size_t(job.rows->last[size_t(row)] - first + 1) * 4;
        std::memcpy(job.dest + offset, job.frame->sourcePixels.data() + offset, bytes);
    }
    return 1;
}

void CopyFillSide(benchmark::State &state, double angle, int threads) {
    CopyFrame(state, FourKFrame(), FourKFillRows(angle), threads);
}

// One scaled frame at a time: the largest takes half a gigabyte.
struct ScaledFrame {
    int megapixels = 0;
    std::unique_ptr<Frame> frame;
    FillRows rows;
};

// The returned frame is replaced as soon as another size is asked for, so a caller must not keep
// the reference across sizes.
ScaledFrame &ScaledFrameOf(int megapixels) {
    static ScaledFrame scaled;
    if (scaled.megapixels != megapixels) {
        // The old frame is freed before the new one is made, so that two large frames are not held
        // at once.
        scaled.frame.reset();
        int32_t width = 0, height = 0;
        ScaledSize(megapixels, &width, &height);
        scaled.frame = MakeFrame(width, height);
        scaled.rows = FindFillRows(scaled.frame.get(), MirrorCase{kScalingAngle, 1.0}, nullptr);
        scaled.megapixels = megapixels;
    }
    return scaled;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

}  // namespace

double ProcessSeconds() {
    // This clock adds up the CPU time of the whole process, so work done on the loop's other
    // threads is counted. It can therefore run ahead of wall time.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The destination is not reset between renders: a render reads only the
// source, and writes the same pixels every time.
void MirrorFrame(benchmark::State &state, Frame &frame, const FillRows &rows, MirrorCase mirror,
                 int threads) {
    BenchHost host;
    InitBenchHost(&host, &LoopFor(threads));
    MirrorWork work{};
    const double cpuStart = ProcessSeconds();
    for (auto _ : state) {
        Render(&frame, &host, &work, mirror);
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, rows.pixels);
    SetCpuCounter(state, ProcessSeconds() - cpuStart);
}

void CopyFrame(benchmark::State &state, Frame &frame, const FillRows &rows, int threads) {
    CopyJob job{&frame, frame.destPixels.data(), &rows};
    host::RowLoop &loop = LoopFor(threads);
    const double cpuStart = ProcessSeconds();
    for (auto _ : state) {
        // The job lives on this stack frame and the rows reach it by pointer, so it is declared
        // outside the loop and reused.
        loop.Run(CopyRows, 0, frame.height - 1, &job);
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, rows.pixels);
    SetCpuCounter(state, ProcessSeconds() - cpuStart);
}

void SetCpuCounter(benchmark::State &state, double seconds) {
    // Falls back to 1 so that a case without iterations does not divide by zero. For 2 seconds
    // over 100 iterations the counter is 2000 / 100 = 20.
    const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["cpu ms"] = seconds * 1e3 / iterations;
}

std::string MirrorName(double angle, double fade, int threads) {
    return "mirror/angle:" + Number(angle) + "/fade:" + Number(fade) + "/threads:" + std::to_string(threads);
}

std::string CopyName(double angle, int threads) {
    return "copy/angle:" + Number(angle) + "/threads:" + std::to_string(threads);
}

std::string WarpName(double angle, int threads) {
    return "opencv/angle:" + Number(angle) + "/threads:" + std::to_string(threads);
}

std::string ScalingName(int megapixels, int threads) {
    return "scaling/mp:" + std::to_string(megapixels) + "/threads:" + std::to_string(threads);
}

void ScaledSize(int megapixels, int32_t *width, int32_t *height) {
    // 16:9, as the frames of a film.
    const double pixels = megapixels * 1e6;
    *width = int32_t(std::lround(std::sqrt(pixels * 16.0 / 9.0)));
    *height = int32_t(std::lround(pixels / *width));
}

std::vector<int> ThreadCounts() {
    const int all = AllCores();
    // With one core the list has a single entry, since {1, 1} would register the same names twice.
    return all > 1 ? std::vector<int>{1, all} : std::vector<int>{1};
}

void RegisterMirrorCases() {
    for (int threads : ThreadCounts()) {
        for (double angle : kAngles) {
            for (double fade : kFades) {
                benchmark::RegisterBenchmark(MirrorName(angle, fade, threads).c_str(),
                                             [=](benchmark::State &state) {
                                                 // The frame and its rows are fetched when the case
                                                 // runs, not when it is registered, so a case that is
                                                 // filtered out costs no memory or rendering.
                                                 MirrorFrame(state, FourKFrame(), FourKFillRows(angle),
                                                             MirrorCase{angle, fade}, threads);
                                             })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            // Registered outside the fade loop because the copy moves the same pixels whatever the
            // fade. Real time is used because much of the work may happen on other threads, which
            // the main thread's CPU time would miss.
            benchmark::RegisterBenchmark(
                CopyName(angle, threads).c_str(),
                [=](benchmark::State &state) { CopyFillSide(state, angle, threads); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Sizes outside, so that each scaled frame is made once.
    for (int megapixels : kScalingMegapixels) {
        for (int threads : ThreadCounts()) {
            benchmark::RegisterBenchmark(
                ScalingName(megapixels, threads).c_str(),
                [=](benchmark::State &state) {
                    ScaledFrame &scaled = ScaledFrameOf(megapixels);
                    MirrorFrame(state, *scaled.frame, scaled.rows, MirrorCase{kScalingAngle, 1.0}, threads);
                })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

Frame &BenchFrame() {
    return FourKFrame();
}

}  // namespace vitrelle::bench
