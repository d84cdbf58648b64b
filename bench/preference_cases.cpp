/*
 * Times bursts of preference saves through one benchmark body, registered with a batching interval
 * of 0 ms and of 500 ms. Seeding the file happens with the clock stopped; opening the store,
 * setting the values and destroying it are measured, in wall time and in process CPU time.
 */
#include "bench/preference_cases.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/session/preferences.h"

namespace vitrelle::bench {

namespace {

// User plus system time of the whole process, so work done on threads other than the caller's
// counts too.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// 8,000 saves as a plug-in makes them while a value is dragged: two keys, each value new, in a file that
// also holds another filter's section; the store closes (writing what waits, syncing once) in the time.
void Saves(benchmark::State &state, int batchMs) {
    constexpr int kSaves = 8000;
    // The process id keeps two runs on one machine out of each other's directory.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("vitrelle-bench-prefs-" + std::to_string(getpid()));
    const std::filesystem::path file = directory / "preferences.ini";
    double cpu = 0;
    uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        {
            // The inner scope destroys the seeding store before timing resumes.
            host::Preferences other(file);
            for (int i = 0; i < 20; ++i) other.Set("Other Filter", "Key" + std::to_string(i), "value");
        }
        state.ResumeTiming();
        const double cpuBefore = ProcessCpuSeconds();
        {
            host::Preferences store(file);
            store.BatchSaves(std::chrono::milliseconds(batchMs));
            for (int i = 0; i < kSaves; ++i) {
                // Even i writes Angle and odd i Fade, so the last values set are 7998 and 7999.
                if (!store.Set("Vitrelle", i % 2 == 0 ? "Angle" : "Fade", std::to_string(i))) {
                    state.SkipWithError(store.lastError().c_str());
                    break;
                }
            }
        }
        cpu += ProcessCpuSeconds() - cpuBefore;
        bytes = std::filesystem::file_size(file);
    }
    std::filesystem::remove_all(directory);
    // cpu sums over the iterations, so this is the mean of one burst.
    state.counters["cpu ms"] = cpu * 1e3 / double(state.iterations());
    state.counters["file bytes"] = double(bytes);
}

}  // namespace

void RegisterPreferenceCases() {
    benchmark::RegisterBenchmark("prefs/at_once/8000", Saves, 0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("prefs/batched_500ms/8000", Saves, 500)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace vitrelle::bench
