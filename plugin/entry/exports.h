// The nine entry points, exported under their plain names with the C calling
// convention.
#ifndef VITRELLE_EXPORTS_H
#define VITRELLE_EXPORTS_H

#include <stdint.h>

#include "vitrelle/host_api.h"

#if defined(_WIN32)
// Puts the function in the DLL's export table.
#define VT_EXPORT __declspec(dllexport)
#else
// Keeps the symbol exported even in a build that hides symbols by default.
#define VT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Sets up the settings that PI_Parameters and PI_Close find through the record; returns 0 if it
// cannot.
VT_EXPORT int32_t VT_CDECL PI_Open(FilterRecord *record);
VT_EXPORT int32_t VT_CDECL PI_About(FilterRecord *record);
// A null script opens the requester, any other is applied at once.
VT_EXPORT int32_t VT_CDECL PI_Parameters(FilterRecord *record, const char *script);
VT_EXPORT int32_t VT_CDECL PI_Msg(FilterRecord *record, int32_t code, HostWord requester, int32_t *event);
VT_EXPORT int32_t VT_CDECL PI_SequenceStart(int32_t word0, int32_t word1);
VT_EXPORT int32_t VT_CDECL PI_Start(int32_t word0, int32_t word1, int32_t word2, int32_t word3,
                                    int32_t word4);
VT_EXPORT int32_t VT_CDECL PI_Work(FilterRecord *record);
VT_EXPORT void VT_CDECL PI_Finish(FilterRecord *record);
VT_EXPORT void VT_CDECL PI_Close(FilterRecord *record);
}

#endif
