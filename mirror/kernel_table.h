// Every kernel of the row pass in one table: the unit-box kernels (a run of
// 1 x 1 boxes, four components of a pixel at once) and the band kernels
// (several rows' runs at once, one row a lane). Each kernel is built in a
// file of its own instruction set (unit_boxes_*.cpp, band_kernel_*.cpp) and
// called only where the processor has that set.
//
// A family's entries stand from its fallback (box by box; no band kernel)
// to its fastest, and its kernel is the last one the processor runs that is
// neither check-only nor of a dropped set. Check-only kernels lose to a
// simpler path on every processor; they stay so that the exactness checks
// keep their code right, and are taken only when named or forced.
//
// The environment variable VITRELLE_KERNEL, read once, changes the choice:
// items separated by commas, each either
//   FAMILY:SET  that family's kernel of that set, when the processor has it
//               (boxes: none, sse2, avx2; band: none, sse2, avx2, avx512,
//               avx512ifma; none is the fallback)
//   -SET        no kernel of that set in any family's chain (sse2, avx2,
//               avx512, avx512ifma, each a set of its own), so each
//               family falls to the next
// for example VITRELLE_KERNEL=band:avx2,boxes:sse2 or VITRELLE_KERNEL=-avx512.
// VITRELLE_ROW_KERNEL=SET is read as VITRELLE_KERNEL=band:SET, before it.
#ifndef VITRELLE_KERNEL_TABLE_H
#define VITRELLE_KERNEL_TABLE_H

#include <stdint.h>

#include "mirror/area_sampler.h"
#include "mirror/band_kernels.h"

enum {
    KERNEL_FAMILY_BOXES = 0,  // kernels SPAN_KERNEL_*
    KERNEL_FAMILY_BAND = 1,   // kernels BAND_KERNEL_*
    KERNEL_FAMILY_COUNT = 2
};

typedef void (*UnitBoxSampler)(SpanCursor *cursor, int32_t pixels);
typedef void (*BandSampler)(const BandSource *source, const BandRun *runs, int32_t lanes);

struct KernelEntry {
    int32_t family;        // KERNEL_FAMILY_*
    int32_t kernel;        // the family's number for it
    const char *set;       // instruction set, as the variable names it
    const char *name;      // for messages: the set, and "(check only)" where so
    bool checkOnly;        // never chosen unless named or forced
    int32_t lanes;         // band kernels: rows a band
    bool (*runs)();        // whether this processor has the set
    UnitBoxSampler boxes;  // the family's function; both null for a fallback,
    BandSampler band;      // whose path lies outside the table
};

// A family's entries, from its fallback to its fastest, and how many; those
// the processor runs are the ones to check.
const KernelEntry *FamilyKernels(int32_t family, int32_t *count);
// The entry of a family's kernel, or null.
const KernelEntry *KernelOf(int32_t family, int32_t kernel);

// The kernel the row pass uses for the family: the forced one, else the
// variable's or the chain's.
int32_t ChosenKernel(int32_t family);
// The kernel of each family that the two variables' texts (either may be
// null) choose on this processor; ChosenKernel reads them once from the
// environment.
void KernelsNamed(const char *rowKernel, const char *kernels, int32_t chosen[KERNEL_FAMILY_COUNT]);
// For the checks and the bench: makes kernel the family's chosen one, or with
// a negative kernel returns to the variable's or the chain's. A kernel the
// processor lacks is refused.
bool ForceKernel(int32_t family, int32_t kernel);

#endif
