// The engine tests' exactness checks in the Windows build, run under Wine:
// the fast row pass against the straightforward one, with every kernel the
// processor runs.
#include <cstdio>

#include "mirror/unit_boxes.h"
#include "tests/mirror/exactness_checks.h"

int main() {
    struct Check {
        const char *name;
        Mismatches mismatches;
    } checks[3] = {{"random runs", {}}, {"runs along the edges", {}}, {"whole renders", {}}};
    CompareRandomRuns(1, 300, &checks[0].mismatches);
    CompareEdgeRuns(&checks[1].mismatches);
    CompareWholeRenders(1, 160, &checks[2].mismatches);
    std::printf("kernels: SSE2%s\n", UnitBoxKernelRuns(SPAN_KERNEL_AVX2) ? ", AVX2" : "");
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
