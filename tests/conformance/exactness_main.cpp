// The engine tests' exactness checks in the Windows build, run under Wine:
// the fast row pass against the straightforward one, with every kernel the
// processor runs.
#include <cstdio>

#include "mirror/kernel_table.h"
#include "tests/mirror/exactness_checks.h"

// Each comparison adds what it finds to its own Mismatches slot, so a failing one does not stop
// those after it. The run then prints, for each kernel family, the kernels that this processor can
// run and the one chosen, and last a PASS or FAIL line per check. The exit status is 0 only when
// no slot counted a mismatch.
int main() {
    struct Check {
        const char *name;
        Mismatches mismatches;
    } checks[5] = {{"random runs", {}},
                   {"runs along the edges", {}},
                   {"bands of runs", {}},
                   {"bands of a large frame", {}},
                   {"whole renders", {}}};
    CompareRandomRuns(1, 300, &checks[0].mismatches);
    CompareEdgeRuns(&checks[1].mismatches);
    CompareBandRuns(1, 300, &checks[2].mismatches);
    CompareLargeFrameBandRuns(&checks[3].mismatches);
    CompareWholeRenders(1, 160, &checks[4].mismatches);
    // Indexed by family number, so the names must stay in the order of the family constants.
    const char *const families[KERNEL_FAMILY_COUNT] = {"unit-box kernels", "band kernels"};
    for (int32_t family = 0; family < KERNEL_FAMILY_COUNT; ++family) {
        int32_t count = 0;
        const KernelEntry *kernels = FamilyKernels(family, &count);
        std::printf("%s:", families[family]);
        for (int32_t i = 0; i < count; ++i) {
            if (kernels[i].runs()) {
                std::printf("%s %s", i == 0 ? "" : ",", kernels[i].name);
            }
        }
        std::printf(" (chosen: %s)\n", KernelOf(family, ChosenKernel(family))->name);
    }
    int failed = 0;
    for (const Check &check : checks) {
        if (check.mismatches.count == 0) {
            std::printf("PASS  %s\n", check.name);
        } else {
            ++failed;
            // Only the first mismatch is described; the count tells how many there were.
            std::printf("FAIL  %s: %d mismatches, the first: %s\n", check.name, check.mismatches.count,
                        check.mismatches.first.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
