// Fault injection for the plug-in's own calls of the C allocator. A host
// cannot make a plug-in's calloc fail, so the reference host rewrites the
// loaded library's import slots for calloc and malloc to point at wrappers
// that ask a gate first. Only that library's calls pass the wrappers; the
// library file is the release build, unchanged.
#ifndef VITRELLE_ALLOCATION_FAULTS_H
#define VITRELLE_ALLOCATION_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vitrelle::host {

// Pseudo message codes of HostOptions::faults for the plug-in's allocator.
inline constexpr int32_t kFaultCalloc = -1;
inline constexpr int32_t kFaultMalloc = -2;

// Decides each wrapped call: true refuses it (the wrapper returns a null pointer).
using AllocationGate = bool (*)(void *context, int32_t code, size_t bytes);

// Points the imports of calloc and malloc of the library opened with this
// dlopen handle at the wrappers. False with *error when the platform or the
// library does not allow it.
bool InterposeAllocator(void *libraryHandle, std::string *error);

// The gate every wrapper asks; a null gate lets every call through.
void SetAllocationGate(AllocationGate gate, void *context);
// Clears the gate only when it is still this context's.
void ClearAllocationGate(void *context);

}  // namespace vitrelle::host

#endif
