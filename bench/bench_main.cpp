// vitrelle-bench: Google Benchmark's runner, then a table of the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bench/kernel_cases.h"
#include "bench/mirror_cases.h"
#include "bench/pass_cases.h"
#include "bench/preference_cases.h"

namespace vitrelle::bench {

namespace {

// Figures of one case in base units. A cpuSeconds of -1 marks a case that set no "cpu ms" counter,
// which keeps it apart from a measured zero.
struct Result {
    double seconds = 0;  // one iteration
    double megapixelsPerSecond = 0;
    double pixels = 0;
    double cpuSeconds = -1;  // a frame, every thread's
};

// Passes every run on to the reporter the command line chose and keeps its figures.
class CollectingReporter : public benchmark::BenchmarkReporter {
  public:
    // The inner reporter is held by plain pointer and not owned, so it has to outlive this object.
    // In main it is declared first and therefore destroyed last.
    explicit CollectingReporter(benchmark::BenchmarkReporter *inner) : inner_(inner) {}

    // The inner reporter's answer is passed back because the library runs no benchmarks when this
    // returns false.
    bool ReportContext(const Context &context) override { return inner_->ReportContext(context); }

    // Takes what the tables need from each run and then forwards the whole batch, including the
    // runs skipped here, so the normal report stays complete.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the median stands for the case.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // The function name is the name given at registration, without suffixes such as
            // "/real_time" that the library adds for display. That lets the tables find a case
            // with the same name builder that registered it.
            const std::string &name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate;
            // Once a median is stored, a later single run of the same case must not overwrite it.
            // Before that, each single run replaces the one before.
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            Result &result = results_[name];
            // The adjusted time is per iteration in the run's own unit, and the multiplier is
            // units per second. A run of 12.5 ms gives 12.5 / 1000 = 0.0125 seconds.
            result.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto rate = run.counters.find("Mpix/s");
            const auto pixels = run.counters.find("pixels");
            result.megapixelsPerSecond = rate == run.counters.end() ? 0 : double(rate->second);
            result.pixels = pixels == run.counters.end() ? 0 : double(pixels->second);
            const auto cpu = run.counters.find("cpu ms");
            // The counter is in milliseconds, so 20 becomes 0.02 seconds.
            result.cpuSeconds = cpu == run.counters.end() ? -1 : double(cpu->second) * 1e-3;
        }
        inner_->ReportRuns(runs);
    }

    void Finalize() override { inner_->Finalize(); }

    // Returns null for a case that was filtered out, failed or was not registered. The pointer
    // goes into the map, so it stays good while the reporter lives.
    const Result *Find(const std::string &name) const {
        const auto found = results_.find(name);
        return found == results_.end() ? nullptr : &found->second;
    }

  private:
    benchmark::BenchmarkReporter *inner_;
    std::map<std::string, Result> results_;
    std::set<std::string> medians_;
};

// Gives a dash for a missing result. Arguments are evaluated before the call, so callers must
// guard the value themselves and pass 0 when the pointer is null.
std::string Figure(const Result *result, double value, const char *format) {
    if (result == nullptr) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Divides top by bottom, with a dash when either case is missing or the divisor is not positive.
// Times of 30 and 10 give "3.00".
std::string Ratio(const Result *over, double top, const Result *under, double bottom) {
    if (over == nullptr || under == nullptr || bottom <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", top / bottom);
    return text;
}

// Looks up each figure by rebuilding the case's name, so the name builders and the loops must stay
// in step with the registration. A name that does not match shows up only as a dash or a skipped
// row.
void PrintTables(const CollectingReporter &collected, std::FILE *out) {
    std::fprintf(
        out,
        "\n%d x %d frame, line through the centre, warm cache. Mpix/s counts fill-side pixels for the\n"
        "mirror and the copy, and every pixel warpAffine writes for OpenCV; \"time\" compares whole "
        "frames.\n\n",
        kFrameWidth, kFrameHeight);
    std::fprintf(out, "%5s %4s %7s | %8s %9s | %9s | %9s %9s | %11s %12s %10s\n", "angle", "fade", "threads",
                 "ours ms", "ours Mp/s", "copy Mp/s", "cv ms", "cv Mp/s", "ours/cv Mp", "cv/ours time",
                 "ours/copy");
    for (int threads : ThreadCounts()) {
        for (double angle : kAngles) {
            // The copy and the warp have no fade in their names, so one lookup for the angle
            // serves the rows of both fades.
            const Result *copy = collected.Find(CopyName(angle, threads));
            const Result *warp = collected.Find(WarpName(angle, threads));
            for (double fade : kFades) {
                const Result *ours = collected.Find(MirrorName(angle, fade, threads));
                if (ours == nullptr && copy == nullptr && warp == nullptr) continue;
                // The two OpenCV ratios answer different questions. If the warp takes the same
                // time but counts twice the pixels, "ours/cv Mp" prints 0.50 and "cv/ours time"
                // prints 1.00.
                std::fprintf(out, "%5g %4g %7d | %8s %9s | %9s | %9s %9s | %11s %12s %10s\n", angle, fade,
                             threads, Figure(ours, ours ? ours->seconds * 1e3 : 0, "%.2f").c_str(),
                             Figure(ours, ours ? ours->megapixelsPerSecond : 0, "%.0f").c_str(),
                             Figure(copy, copy ? copy->megapixelsPerSecond : 0, "%.0f").c_str(),
                             Figure(warp, warp ? warp->seconds * 1e3 : 0, "%.2f").c_str(),
                             Figure(warp, warp ? warp->megapixelsPerSecond : 0, "%.0f").c_str(),
                             Ratio(ours, ours ? ours->megapixelsPerSecond : 0, warp,
                                   warp ? warp->megapixelsPerSecond : 0)
                                 .c_str(),
                             Ratio(warp, warp ? warp->seconds : 0, ours, ours ? ours->seconds : 0).c_str(),
                             Ratio(ours, ours ? ours->megapixelsPerSecond : 0, copy,
                                   copy ? copy->megapixelsPerSecond : 0)
                                 .c_str());
            }
        }
    }

    std::fprintf(out, "\nScaling at %g degrees, fade 1:\n%5s %12s %7s | %10s %9s %11s %9s\n", kScalingAngle,
                 "MP", "size", "threads", "fill px", "ms", "ns/fill px", "Mp/s");
    for (int megapixels : kScalingMegapixels) {
        for (int threads : ThreadCounts()) {
            const Result *run = collected.Find(ScalingName(megapixels, threads));
            // Skipping a zero pixel count also protects the division for ns per pixel below. With
            // 2 ms and 4,000,000 pixels that column shows 0.500.
            if (run == nullptr || run->pixels <= 0) continue;
            int32_t width = 0, height = 0;
            ScaledSize(megapixels, &width, &height);
            const std::string size = std::to_string(width) + " x " + std::to_string(height);
            std::fprintf(out, "%5d %12s %7d | %10.0f %9.2f %11.3f %9.0f\n", megapixels, size.c_str(), threads,
                         run->pixels, run->seconds * 1e3, run->seconds * 1e9 / run->pixels,
                         run->megapixelsPerSecond);
        }
    }

    // The goals read cases that the first table's loops also cover, so 30 degrees and fade 1 must
    // stay among the registered angles and fades, or these lines print dashes.
    const Result *ours = collected.Find(MirrorName(30, 1, 1));
    const Result *warp = collected.Find(WarpName(30, 1));
    // ThreadCounts puts the highest count last. On a machine with one core this is 1, and both
    // goals then use the single-thread cases.
    const int all = ThreadCounts().back();
    const Result *oursAll = collected.Find(MirrorName(30, 1, all));
    const Result *copyAll = collected.Find(CopyName(30, all));
    std::fprintf(
        out,
        "\nGoals at 30 degrees, fade 1: OpenCV's frame time over ours on 1 thread %s (goal 3 or more);\n",
        Ratio(warp, warp ? warp->seconds : 0, ours, ours ? ours->seconds : 0).c_str());
    std::fprintf(out, "ours over the copy on %d threads %s (goal 0.40 or more).\n", all,
                 Ratio(oursAll, oursAll ? oursAll->megapixelsPerSecond : 0, copyAll,
                       copyAll ? copyAll->megapixelsPerSecond : 0)
                     .c_str());
}

}  // namespace

}  // namespace vitrelle::bench

int main(int argc, char **argv) {
    using namespace vitrelle::bench;
    // Initialize removes the flags it knows from argv, so what is left for the next check is an
    // unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Cases have to be registered before RunSpecifiedBenchmarks, which applies the command line's
    // filter to them.
    RegisterMirrorCases();
    RegisterKernelCases();
    RegisterPassCases();
    RegisterPreferenceCases();
#ifdef VITRELLE_BENCH_OPENCV
    RegisterWarpCases();
#endif
    std::unique_ptr<benchmark::BenchmarkReporter> display(benchmark::CreateDefaultDisplayReporter());
    CollectingReporter collecting(display.get());
    benchmark::RunSpecifiedBenchmarks(&collecting);
    // Beside JSON or CSV on standard output the table goes to standard error.
    const bool console = dynamic_cast<benchmark::ConsoleReporter *>(display.get()) != nullptr;
    PrintTables(collecting, console ? stdout : stderr);
    // The table printers know nothing of the reporter and get a lookup by name instead. Here -1
    // stands for a case without a result, which the kernel table turns into a skipped row or a
    // dash.
    PrintKernelTable(
        [&](const std::string &name) {
            const Result *result = collecting.Find(name);
            return result == nullptr ? -1.0 : result->seconds;
        },
        console ? stdout : stderr);
    // The pass table needs CPU time as well as wall time, so its lookup returns both. A case
    // without a result leaves the figures as PassFigures initialises them.
    PrintPassTable(
        [&](const std::string &name) {
            const Result *result = collecting.Find(name);
            PassFigures figures;
            if (result != nullptr) {
                figures.seconds = result->seconds;
                figures.cpuSeconds = result->cpuSeconds;
            }
            return figures;
        },
        console ? stdout : stderr);
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
