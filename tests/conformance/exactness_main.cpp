// The engine tests' exactness checks in the Windows build, run under Wine:
// the fast row pass against the straightforward one, with every kernel the
// processor runs.
#include <cstdio>

#include "mirror/band_kernels.h"
#include "mirror/unit_boxes.h"
#include "tests/mirror/exactness_checks.h"

int main() {
    struct Check {
        const char *name;
        Mismatches mismatches;
    } checks[4] = {{"random runs", {}}, {"runs along the edges", {}}, {"bands of runs", {}}, {"whole renders", {}}};
    CompareRandomRuns(1, 300, &checks[0].mismatches);
    CompareEdgeRuns(&checks[1].mismatches);
    CompareBandRuns(1, 300, &checks[2].mismatches);
    CompareWholeRenders(1, 160, &checks[3].mismatches);
    std::printf("kernels: SSE2%s\n", UnitBoxKernelRuns(SPAN_KERNEL_AVX2) ? ", AVX2" : "");
    std::printf("band kernels:");
    for (int32_t kernel = BAND_KERNEL_SSE2; kernel < BAND_KERNEL_COUNT; ++kernel) {
        if (BandKernelRuns(kernel)) {
            std::printf(" %s", BandKernelName(kernel));
        }
    }
    std::printf("\n");
    int failed = 0;
    for (const Check &check : checks) {
        if (check.mismatches.count == 0) {
            std::printf("PASS  %s\n", check.name);
        } else {
            ++failed;
            std::printf("FAIL  %s: %d mismatches, the first: %s\n", check.name, check.mismatches.count,
                        check.mismatches.first.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
