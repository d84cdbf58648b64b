/*
 * Times the mirror with each band kernel forced in turn, at fade 1, and prints the results beside
 * the OpenCV and copy cases. Registration walks the kernel table for each thread count and angle
 * and adds a normal and a floor case for a kernel. KernelFrame switches the engine's settings,
 * renders the shared frame and puts the settings back. Printing walks the same table and finds the
 * figures by rebuilding the names, so KernelName is the link between the two halves.
 */
#include "bench/kernel_cases.h"

#include <benchmark/benchmark.h>

#include "bench/mirror_cases.h"
#include "mirror/band_kernels.h"
#include "mirror/kernel_table.h"

namespace vitrelle::bench {

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Each case forces its kernel for its own iterations only.
void KernelFrame(benchmark::State &state, int32_t kernel, bool floor, double angle, int threads) {
    Frame &frame = BenchFrame();
    BenchHost host;
    InitBenchHost(&host, &LoopFor(threads));
    MirrorWork work{};
    // Set before the timed loop, so the cost of switching is not part of the measurement.
    ForceKernel(KERNEL_FAMILY_BAND, kernel);
    SetBandFloor(floor);
    for (auto _ : state) {
        Render(&frame, &host, &work, MirrorCase{angle, 1.0});
        benchmark::ClobberMemory();
    }
    // Neither setting is an argument of Render, so without these resets the cases that run next
    // would inherit them. The -1 ends the forced choice.
    SetBandFloor(false);
    ForceKernel(KERNEL_FAMILY_BAND, -1);
}

// The band kernels, named in the cases by their instruction sets.
const KernelEntry *BandKernels(int32_t *count) {
    return FamilyKernels(KERNEL_FAMILY_BAND, count);
}

std::string Cell(double value, const char *format) {
    // Written as a negated test so that NaN also becomes a dash. A missing case gives -1 second,
    // and its ratio to a positive time is negative, so it ends here too.
    if (!(value > 0)) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

std::string KernelName(const char *kernel, bool floor, double angle, int threads) {
    // For "none" at 30 degrees on 1 thread this gives "kernel/none/angle:30/threads:1".
    return std::string(floor ? "floor/" : "kernel/") + kernel + "/angle:" + Number(angle) +
           "/threads:" + std::to_string(threads);
}

void RegisterKernelCases() {
    for (int threads : ThreadCounts()) {
        for (double angle : kAngles) {
            int32_t count = 0;
            const KernelEntry *kernels = BandKernels(&count);
            for (int32_t i = 0; i < count; ++i) {
                // An entry that reports it cannot run here is left out, and the printing loop then
                // finds no time for it and skips its row.
                if (!kernels[i].runs()) continue;
                const int32_t kernel = kernels[i].kernel;
                // The floor of the box-by-box path is not measured: it has no confined mode.
                for (bool floor : {false, true}) {
                    if (floor && kernel == BAND_KERNEL_NONE) continue;
                    benchmark::RegisterBenchmark(
                        KernelName(kernels[i].set, floor, angle, threads).c_str(),
                        [=](benchmark::State &state) { KernelFrame(state, kernel, floor, angle, threads); })
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
}

void PrintKernelTable(const CaseSeconds &seconds, std::FILE *out) {
    bool any = false;
    for (int threads : ThreadCounts()) {
        for (double angle : kAngles) {
            // The "none" cases decide whether the table is printed. A filter that drops them hides
            // it even when other kernels ran.
            any = any || seconds(KernelName("none", false, angle, threads)) > 0;
        }
    }
    if (!any) return;
    std::fprintf(
        out,
        "\nKernels at fade 1 (\"none\" is the row pass one run at a time, as before the band kernels;\n"
        "floor: source reads kept to 16 KB, output discarded). Ratios of frame times.\n\n");
    std::fprintf(out, "%5s %7s %10s | %8s %8s | %9s %9s %9s %10s\n", "angle", "threads", "kernel", "ms",
                 "floor ms", "cv/ours", "none/ours", "floor/ours", "copy/ours");
    for (int threads : ThreadCounts()) {
        for (double angle : kAngles) {
            const double none = seconds(KernelName("none", false, angle, threads));
            const double warp = seconds(WarpName(angle, threads));
            const double copy = seconds(CopyName(angle, threads));
            int32_t count = 0;
            const KernelEntry *kernels = BandKernels(&count);
            for (int32_t i = 0; i < count; ++i) {
                const double ours = seconds(KernelName(kernels[i].set, false, angle, threads));
                // This also keeps the divisor of the ratios below positive.
                if (!(ours > 0)) continue;
                const double floor = seconds(KernelName(kernels[i].set, true, angle, threads));
                std::fprintf(out, "%5g %7d %10s | %8s %8s | %9s %9s %9s %10s\n", angle, threads,
                             kernels[i].set, Cell(ours * 1e3, "%.2f").c_str(),
                             Cell(floor * 1e3, "%.2f").c_str(), Cell(warp / ours, "%.2f").c_str(),
                             Cell(none / ours, "%.2f").c_str(), Cell(floor / ours, "%.2f").c_str(),
                             Cell(copy / ours, "%.2f").c_str());
            }
        }
    }
}

}  // namespace vitrelle::bench
