/*
 * Settles which kernel the row pass uses in each family. KernelsNamed parses the two variables'
 * texts into Overrides and takes a family's named entry, or else the last entry of its chain that
 * qualifies; DefaultKernel keeps that result from its first call on. ForceKernel stores a number
 * that ChosenKernel prefers to the kept one. Lookups by number index the table through kFirst,
 * which is why the table's order is checked at compile time.
 */
#include "mirror/kernel_table.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "mirror/unit_boxes.h"

namespace {

bool Always() {
    return true;
}

bool HasSse2() {
    // The feature data must be initialised when a check may run before static constructors have;
    // repeating the call does no harm.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

bool HasAvx512() {
    __builtin_cpu_init();
    // All four subsets are required, so a processor with avx512f alone does not qualify.
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

bool HasAvx512Ifma() {
    // HasAvx512 comes first because it also initialises the feature data for the second test.
    return HasAvx512() && __builtin_cpu_supports("avx512ifma") != 0;
}

// Indexed by family number; these are the names accepted before the colon of an item.
const char *const kFamilyNames[KERNEL_FAMILY_COUNT] = {"boxes", "band"};

// A family's entries stand at their kernel numbers from its first index on.
// The SSE2 and AVX2 band kernels are check-only: with 2 or 4 lanes each step's
// fixed work is shared by too few pixels to beat the unit-box kernels, which
// take a run at a time with four components of a pixel in a vector.
constexpr KernelEntry kTable[] = {
    {KERNEL_FAMILY_BOXES, SPAN_KERNEL_BOXES, "none", "box by box", false, 0, Always, nullptr, nullptr},
    {KERNEL_FAMILY_BOXES, SPAN_KERNEL_SSE2, "sse2", "sse2", false, 0, HasSse2, SampleUnitBoxesSse2, nullptr},
    {KERNEL_FAMILY_BOXES, SPAN_KERNEL_AVX2, "avx2", "avx2", false, 0, HasAvx2, SampleUnitBoxesAvx2, nullptr},
    {KERNEL_FAMILY_BAND, BAND_KERNEL_NONE, "none", "none", false, 0, Always, nullptr, nullptr},
    {KERNEL_FAMILY_BAND, BAND_KERNEL_SSE2, "sse2", "sse2 (check only)", true, 2, HasSse2, nullptr,
     SampleBandSse2},
    {KERNEL_FAMILY_BAND, BAND_KERNEL_AVX2, "avx2", "avx2 (check only)", true, 4, HasAvx2, nullptr,
     SampleBandAvx2},
    {KERNEL_FAMILY_BAND, BAND_KERNEL_AVX512, "avx512", "avx512", false, 8, HasAvx512, nullptr,
     SampleBandAvx512},
    {KERNEL_FAMILY_BAND, BAND_KERNEL_AVX512_IFMA, "avx512ifma", "avx512ifma", false, 8, HasAvx512Ifma,
     nullptr, SampleBandAvx512Ifma},
};
constexpr int32_t kCount = sizeof(kTable) / sizeof(kTable[0]);
// Family f occupies kFirst[f] up to, but not including, kFirst[f + 1]. With three box and five
// band entries this is 0, 3, 8, so band kernel 2 is kTable[5], the avx2 one.
constexpr int32_t kFirst[KERNEL_FAMILY_COUNT + 1] = {0, int32_t(SPAN_KERNEL_COUNT),
                                                     int32_t(SPAN_KERNEL_COUNT) + int32_t(BAND_KERNEL_COUNT)};

constexpr bool TableInOrder() {
    for (int32_t family = 0; family < KERNEL_FAMILY_COUNT; ++family) {
        for (int32_t i = kFirst[family]; i < kFirst[family + 1]; ++i) {
            if (kTable[i].family != family || kTable[i].kernel != i - kFirst[family]) {
                return false;
            }
        }
    }
    // The loop would not notice a surplus entry at the end, so the total is compared as well.
    return kFirst[KERNEL_FAMILY_COUNT] == kCount;
}
static_assert(TableInOrder(), "each family's entries at their kernel numbers");

const KernelEntry *Named(const std::string &family, const std::string &set) {
    for (const KernelEntry &entry : kTable) {
        if (family == kFamilyNames[entry.family] && set == entry.set) {
            return &entry;
        }
    }
    return nullptr;
}

struct Overrides {
    const KernelEntry *named[KERNEL_FAMILY_COUNT] = {};
    std::vector<std::string> dropped;
};

// Items of the variable's form; later ones win. Anything else is passed over.
void ReadItems(const std::string &text, Overrides *overrides) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Items are taken verbatim: a space after a comma becomes part of the name, which then
        // matches nothing. In "band:avx2,-avx512" the comma is at 9, so the second item starts at
        // 10.
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        if (!item.empty() && item[0] == '-') {
            overrides->dropped.push_back(item.substr(1));
        } else if (colon != std::string::npos) {
            const KernelEntry *entry = Named(item.substr(0, colon), item.substr(colon + 1));
            // A kernel this processor cannot run is ignored and leaves an earlier choice standing:
            // "band:avx2,band:avx512" without AVX-512 keeps avx2.
            if (entry != nullptr && entry->runs()) {
                overrides->named[entry->family] = entry;
            }
        }
    }
}

bool Dropped(const Overrides &overrides, const KernelEntry &entry) {
    for (const std::string &set : overrides.dropped) {
        if (set == entry.set) {
            return true;
        }
    }
    return false;
}

// The fallback, first of the family, when no later entry qualifies.
int32_t ChainKernel(const Overrides &overrides, int32_t family) {
    // Runs from the fastest entry down and stops short of the fallback, so "-none" has no effect.
    // Dropping only avx512 still allows avx512ifma; with both dropped the band family falls to
    // none, as its other two kernels are check-only.
    for (int32_t i = kFirst[family + 1] - 1; i > kFirst[family]; --i) {
        if (!kTable[i].checkOnly && kTable[i].runs() && !Dropped(overrides, kTable[i])) {
            return kTable[i].kernel;
        }
    }
    return kTable[kFirst[family]].kernel;
}

struct Defaults {
    int32_t kernel[KERNEL_FAMILY_COUNT];
};

Defaults ReadDefaults() {
    Defaults defaults;
    KernelsNamed(std::getenv("VITRELLE_ROW_KERNEL"), std::getenv("VITRELLE_KERNEL"), defaults.kernel);
    return defaults;
}

int32_t DefaultKernel(int32_t family) {
    // Initialised once, even with several threads arriving together; later changes to the
    // environment go unseen.
    static const Defaults defaults = ReadDefaults();
    return defaults.kernel[family];
}

// -1 means not forced. A further family needs its own -1 here, since an omitted element would be 0
// and force the fallback. Relaxed order is enough because the number refers only to constant data.
std::atomic<int32_t> forced[KERNEL_FAMILY_COUNT] = {-1, -1};

}  // namespace

void KernelsNamed(const char *rowKernel, const char *kernels, int32_t chosen[KERNEL_FAMILY_COUNT]) {
    Overrides overrides;
    if (rowKernel != nullptr) {
        // The prefix applies to the first item only; commas in the text start further items of the
        // usual form.
        ReadItems(std::string("band:") + rowKernel, &overrides);
    }
    if (kernels != nullptr) {
        ReadItems(kernels, &overrides);
    }
    for (int32_t family = 0; family < KERNEL_FAMILY_COUNT; ++family) {
        const KernelEntry *named = overrides.named[family];
        // A named entry is not tested against the dropped sets, so "band:avx512,-avx512" still
        // gives avx512 where the processor has it.
        chosen[family] = named != nullptr ? named->kernel : ChainKernel(overrides, family);
    }
}

const KernelEntry *FamilyKernels(int32_t family, int32_t *count) {
    if (family < 0 || family >= KERNEL_FAMILY_COUNT) {
        *count = 0;
        return nullptr;
    }
    *count = kFirst[family + 1] - kFirst[family];
    return &kTable[kFirst[family]];
}

const KernelEntry *KernelOf(int32_t family, int32_t kernel) {
    // The upper bound is the family's own: without it, box kernel 3 would return the band family's
    // fallback.
    if (family < 0 || family >= KERNEL_FAMILY_COUNT || kernel < 0 ||
        kernel >= kFirst[family + 1] - kFirst[family]) {
        return nullptr;
    }
    return &kTable[kFirst[family] + kernel];
}

int32_t ChosenKernel(int32_t family) {
    if (family < 0 || family >= KERNEL_FAMILY_COUNT) {
        // 0 is the fallback's number in both families.
        return 0;
    }
    const int32_t kernel = forced[family].load(std::memory_order_relaxed);
    return kernel >= 0 ? kernel : DefaultKernel(family);
}

bool ForceKernel(int32_t family, int32_t kernel) {
    if (family < 0 || family >= KERNEL_FAMILY_COUNT) {
        return false;
    }
    if (kernel >= 0) {
        const KernelEntry *entry = KernelOf(family, kernel);
        // Only the processor's support is tested, so check-only kernels can be forced. A refusal
        // leaves the previous setting in place.
        if (entry == nullptr || !entry->runs()) {
            return false;
        }
    }
    forced[family].store(kernel < 0 ? -1 : kernel, std::memory_order_relaxed);
    return true;
}
