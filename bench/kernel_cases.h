// The row pass with each band kernel forced in turn, and the same kernels
// with their source reads kept to 16 KB and their output discarded (the
// compute floor), beside OpenCV and the copy.
#ifndef VITRELLE_KERNEL_CASES_H
#define VITRELLE_KERNEL_CASES_H

#include <cstdio>
#include <functional>
#include <string>

namespace vitrelle::bench {

std::string KernelName(const char *kernel, bool floor, double angle, int threads);
void RegisterKernelCases();

// Seconds per frame of a case by name, or a negative value when it did not run.
typedef std::function<double(const std::string &)> CaseSeconds;
void PrintKernelTable(const CaseSeconds &seconds, std::FILE *out);

}  // namespace vitrelle::bench

#endif
