/*
 * Compares the mirror, the copy and, where built in, OpenCV on two frame sizes over several thread
 * counts and angles at fade 1. The timed bodies come from the mirror cases, while this code
 * supplies its own frames and fill rows, made on first use and kept. Registration and printing
 * loop over the same sizes, threads and angles and meet through PassName. Each table row sets a
 * case beside its rivals and beside the mirror at 0 degrees on the same frame and threads.
 */
#include "bench/pass_cases.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench/mirror_cases.h"

namespace vitrelle::bench {

namespace {

struct PassSize {
    int32_t width;
    int32_t height;
};

// PassFillRows tells sizes apart by width alone, so two entries must not share a width. The table
// also uses angle 0 as its baseline, so that angle has to stay in the list below.
const PassSize kPassSizes[] = {{3840, 2160}, {7680, 4320}};
const double kPassAngles[] = {0, 30, 137.5, 200};

// Gives 1, 2 and all cores without repeats, because a repeated count would register the same name
// twice. One core gives {1}, two give {1, 2} and eight give {1, 2, 8}.
std::vector<int> PassThreads() {
    std::vector<int> counts{1};
    const int all = AllCores();
    if (all > 2) counts.push_back(2);
    if (all > 1) counts.push_back(all);
    return counts;
}

// Made on first use and kept: the cases of one run are interleaved.
Frame &PassFrame(const PassSize &size) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Frame>> frames;
    // Indexing inserts a null pointer for a new size, and the test below then builds the frame in
    // place.
    auto &frame = frames[{size.width, size.height}];
    if (!frame) {
        frame = MakeFrame(size.width, size.height);
    }
    return *frame;
}

const FillRows &PassFillRows(const PassSize &size, double angle) {
    static std::map<std::pair<int32_t, double>, FillRows> rows;
    auto found = rows.find({size.width, angle});
    if (found == rows.end()) {
        // The search renders into the shared frame's destination and afterwards restores it from
        // the source. It runs while the arguments of the case are evaluated, before the timed loop
        // starts.
        found = rows.emplace(std::make_pair(size.width, angle),
                             FindFillRows(&PassFrame(size), MirrorCase{angle, 1.0}, nullptr))
                    .first;
    }
    return found->second;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string Cell(double value, const char *format) {
    // The negated test sends NaN as well as zero and negative values to the dash.
    if (!(value > 0)) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

// The mirror at 137.5 degrees on 1 thread is named "pass/ours/3840x2160/angle:137.5/threads:1".
// The what part separates the rivals, and the rest must match for them to share a table row.
std::string PassName(const char *what, int32_t width, int32_t height, double angle, int threads) {
    return std::string("pass/") + what + "/" + std::to_string(width) + "x" + std::to_string(height) +
           "/angle:" + Number(angle) + "/threads:" + std::to_string(threads);
}

void RegisterPassCases() {
    for (const PassSize &size : kPassSizes) {
        for (int threads : PassThreads()) {
            for (double angle : kPassAngles) {
                benchmark::RegisterBenchmark(
                    PassName("ours", size.width, size.height, angle, threads).c_str(),
                    [=](benchmark::State &state) {
                        MirrorFrame(state, PassFrame(size), PassFillRows(size, angle), MirrorCase{angle, 1.0},
                                    threads);
                    })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
#ifdef VITRELLE_BENCH_OPENCV
                benchmark::RegisterBenchmark(
                    PassName("opencv", size.width, size.height, angle, threads).c_str(),
                    [=](benchmark::State &state) { WarpFrame(state, PassFrame(size), angle, threads); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
#endif
                benchmark::RegisterBenchmark(
                    PassName("copy", size.width, size.height, angle, threads).c_str(),
                    [=](benchmark::State &state) {
                        // The copy uses the rows found by rendering, so it moves the span of
                        // pixels the mirror writes and the two times can be compared.
                        CopyFrame(state, PassFrame(size), PassFillRows(size, angle), threads);
                    })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

void PrintPassTable(const PassLookup &figures, std::FILE *out) {
    bool any = false;
    for (const PassSize &size : kPassSizes) {
        // The table is printed only if the mirror ran at 0 degrees on 1 thread for some size. A
        // filter that leaves those cases out hides it, whatever else ran.
        any = any || figures(PassName("ours", size.width, size.height, 0, 1)).seconds > 0;
    }
    if (!any) return;
    std::fprintf(
        out,
        "\nThe row pass at fade 1, line through the centre (medians when repeated). Ratios of frame\n"
        "times; \"cpu\" is the process's CPU time a frame, every thread's; \"over 0\" is the time at\n"
        "the angle over the time at 0 degrees on the same frame and threads.\n\n");
    std::fprintf(out, "%11s %7s %6s | %8s %8s | %8s %8s | %8s | %8s %9s %7s\n", "frame", "threads", "angle",
                 "ours ms", "cpu ms", "cv ms", "cv cpu", "copy ms", "cv/ours", "copy/ours", "over 0");
    for (const PassSize &size : kPassSizes) {
        for (int threads : PassThreads()) {
            // Baseline for the "over 0" column, read once for each size and thread count. With 4
            // ms at 0 degrees and 5 ms at 30 the column shows 1.25, and the row for 0 degrees
            // itself shows 1.00.
            const PassFigures level = figures(PassName("ours", size.width, size.height, 0, threads));
            for (double angle : kPassAngles) {
                const PassFigures ours = figures(PassName("ours", size.width, size.height, angle, threads));
                // Without a time for the mirror the row is dropped even if its rivals ran, since
                // its time divides the ratios below.
                if (!(ours.seconds > 0)) continue;
                const PassFigures warp = figures(PassName("opencv", size.width, size.height, angle, threads));
                const PassFigures copy = figures(PassName("copy", size.width, size.height, angle, threads));
                const std::string frame = std::to_string(size.width) + "x" + std::to_string(size.height);
                // A cpuSeconds of -1 stays negative after scaling to milliseconds, so Cell prints
                // a dash for it. The baseline is tested separately, because a missing one must not
                // be used as a divisor.
                std::fprintf(
                    out, "%11s %7d %6g | %8s %8s | %8s %8s | %8s | %8s %9s %7s\n", frame.c_str(), threads,
                    angle, Cell(ours.seconds * 1e3, "%.2f").c_str(),
                    Cell(ours.cpuSeconds * 1e3, "%.2f").c_str(), Cell(warp.seconds * 1e3, "%.2f").c_str(),
                    Cell(warp.cpuSeconds * 1e3, "%.2f").c_str(), Cell(copy.seconds * 1e3, "%.2f").c_str(),
                    Cell(warp.seconds / ours.seconds, "%.2f").c_str(),
                    Cell(copy.seconds / ours.seconds, "%.2f").c_str(),
                    Cell(level.seconds > 0 ? ours.seconds / level.seconds : -1, "%.2f").c_str());
            }
        }
    }
}

}  // namespace vitrelle::bench
