// The choice of kernels from the variables' texts. Only kernels every x86
// processor runs are named, so that each case means the same everywhere.
#include <gtest/gtest.h>

#include <string>

#include "mirror/kernel_table.h"

namespace {

struct NamedCase {
    const char *rowKernel;
    const char *kernels;
    int32_t boxes;  // -1: the chain's, as with no variable
    int32_t band;
};

const NamedCase kNamed[] = {
    {"none", nullptr, -1, BAND_KERNEL_NONE},
    {"sse2", nullptr, -1, BAND_KERNEL_SSE2},
    {nullptr, "band:sse2,boxes:none", SPAN_KERNEL_BOXES, BAND_KERNEL_SSE2},
    {nullptr, "boxes:sse2", SPAN_KERNEL_SSE2, -1},
    // The general variable is read after the older one.
    {"sse2", "band:none", -1, BAND_KERNEL_NONE},
    // Dropped sets fall to the next kernel that is not check-only.
    {nullptr, "-avx512,-avx512ifma,-avx2", SPAN_KERNEL_SSE2, BAND_KERNEL_NONE},
    {nullptr, "-avx2,-sse2", SPAN_KERNEL_BOXES, -1},
    // A named kernel is taken even where its set is dropped.
    {nullptr, "-sse2,band:sse2", -1, BAND_KERNEL_SSE2},
    // Anything not of the form is passed over.
    {"sse3", "boxes:avx1,band,sse2,:,,band:", -1, -1},
};

TEST(KernelTable, TheVariablesNameEachFamilysKernelOrDropSets) {
    int32_t chain[KERNEL_FAMILY_COUNT];
    KernelsNamed(nullptr, nullptr, chain);
    for (const NamedCase &c : kNamed) {
        int32_t chosen[KERNEL_FAMILY_COUNT];
        KernelsNamed(c.rowKernel, c.kernels, chosen);
        const char *row = c.rowKernel != nullptr ? c.rowKernel : "(unset)";
        const char *all = c.kernels != nullptr ? c.kernels : "(unset)";
        EXPECT_EQ(chosen[KERNEL_FAMILY_BOXES], c.boxes >= 0 ? c.boxes : chain[KERNEL_FAMILY_BOXES])
            << row << " " << all;
        EXPECT_EQ(chosen[KERNEL_FAMILY_BAND], c.band >= 0 ? c.band : chain[KERNEL_FAMILY_BAND])
            << row << " " << all;
    }
}

TEST(KernelTable, TheChainTakesTheFastestKernelThatRunsAndIsNotCheckOnly) {
    int32_t chosen[KERNEL_FAMILY_COUNT];
    KernelsNamed(nullptr, nullptr, chosen);
    for (int32_t family = 0; family < KERNEL_FAMILY_COUNT; ++family) {
        int32_t count = 0;
        const KernelEntry *kernels = FamilyKernels(family, &count);
        int32_t fastest = kernels[0].kernel;
        for (int32_t i = 1; i < count; ++i) {
            const bool saysSo = std::string(kernels[i].name).find("(check only)") != std::string::npos;
            EXPECT_EQ(kernels[i].checkOnly, saysSo) << kernels[i].name;
            if (kernels[i].runs() && !kernels[i].checkOnly) {
                fastest = kernels[i].kernel;
            }
        }
        EXPECT_EQ(chosen[family], fastest) << "family " << family;
    }
}

TEST(KernelTable, ForcingTakesOnlyKernelsThisProcessorRunsAndReturnsToTheChoice) {
    const int32_t before = ChosenKernel(KERNEL_FAMILY_BAND);
    ASSERT_TRUE(ForceKernel(KERNEL_FAMILY_BAND, BAND_KERNEL_SSE2));
    EXPECT_EQ(ChosenKernel(KERNEL_FAMILY_BAND), BAND_KERNEL_SSE2);
    EXPECT_FALSE(ForceKernel(KERNEL_FAMILY_BAND, BAND_KERNEL_COUNT));
    EXPECT_FALSE(ForceKernel(KERNEL_FAMILY_COUNT, 0));
    EXPECT_EQ(ChosenKernel(KERNEL_FAMILY_BAND), BAND_KERNEL_SSE2);
    const KernelEntry *ifma = KernelOf(KERNEL_FAMILY_BAND, BAND_KERNEL_AVX512_IFMA);
    EXPECT_EQ(ForceKernel(KERNEL_FAMILY_BAND, BAND_KERNEL_AVX512_IFMA), ifma->runs());
    ASSERT_TRUE(ForceKernel(KERNEL_FAMILY_BAND, -1));
    EXPECT_EQ(ChosenKernel(KERNEL_FAMILY_BAND), before);
}

}  // namespace
