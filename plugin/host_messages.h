// One sender per host message. Each builds a zeroed block of pointer-sized
// words on the stack, fills the words its message lists and returns the
// host's answer unchanged.
#ifndef VITRELLE_HOST_MESSAGES_H
#define VITRELLE_HOST_MESSAGES_H

#include <stdint.h>

#include "vitrelle/host_api.h"

// Fixed point of the dial: degrees times 65536, truncated toward zero and
// saturated to the 32-bit range (NaN gives 0).
int32_t DialFixedPoint(double degrees);

// Every sender accepts a null record, or one without a host service, and then returns 0 or null
// without sending anything.
HostWord HostApplyFilter(FilterRecord *record);
HostWord HostMessage(FilterRecord *record, const char *text);
// rect must point to four readable values even when the record is null, since they are copied
// before the record is checked.
HostWord HostUpdateRect(FilterRecord *record, const int32_t rect[4]);
// answer may be null when no reply is wanted, as the guide lines do. No size is passed along, so a
// real buffer must have room for whatever the command answers.
HostWord HostRunScript(FilterRecord *record, const char *command, char *answer);
HostWord HostReadPixels(FilterRecord *record, void *destination, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t selector);
HostWord HostCloseRequester(FilterRecord *record, HostWord requester);
HostWord HostOpenRequester(FilterRecord *record, int32_t width, int32_t height, ParamSet *set);
HostWord HostGrabScreen(FilterRecord *record, int32_t flags);
HostWord HostReleaseScreen(FilterRecord *record);
HostWord HostPrefWrite(FilterRecord *record, const char *section, const char *key, const char *value);
// maximum travels with the answer buffer and must match its room; fallback is handed to the host,
// not applied here.
HostWord HostPrefRead(FilterRecord *record, const char *section, const char *key, char *answer,
                      const char *fallback, int32_t maximum);
// Check the result for null before use.
ImageBuffer *HostNewBuffer(FilterRecord *record, int32_t width, int32_t height);
HostWord HostFreeBuffer(FilterRecord *record, ImageBuffer *buffer);
// Calls no row function itself; use DispatchRows to have the rows run on hosts without a row loop
// too.
HostWord HostRowLoop(FilterRecord *record, RowFunction function, int32_t firstRow, int32_t lastRow,
                     void *user);
HostWord HostLocOpen(FilterRecord *record, const char *fileName);
// Prefer LocalisedText, which replaces a null or empty result with a built-in string.
const char *HostLocString(FilterRecord *record, HostWord localisation, int32_t number);
// Gives a set without parameters or handler, or null; EnsureParamSet adds both.
ParamSet *HostNewParamSet(FilterRecord *record, const char *owner, const char *title);

// HS_REQUESTER sub-operations.
HostWord RequesterSetTitle(FilterRecord *record, HostWord requester, const char *text);
HostWord RequesterRaise(FilterRecord *record, HostWord requester);
HostWord RequesterAddControl(FilterRecord *record, HostWord requester, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t id, int32_t flags, const char *text);
HostWord RequesterSetFlags(FilterRecord *record, HostWord requester, int32_t id, int32_t flags);
HostWord RequesterSetHelp(FilterRecord *record, HostWord requester, int32_t id, const char *text);
// ReadField passes one less than its buffer size and writes the final terminator itself.
HostWord RequesterGetText(FilterRecord *record, HostWord requester, int32_t id, char *buffer,
                          int32_t maximum);
HostWord RequesterSetText(FilterRecord *record, HostWord requester, int32_t id, const char *text);
HostWord RequesterSetSuffix(FilterRecord *record, HostWord requester, int32_t id, const char *text);
HostWord RequesterSetImage(FilterRecord *record, HostWord requester, int32_t id, ImageBuffer *buffer);
HostWord RequesterSetLabel(FilterRecord *record, HostWord requester, int32_t id, const char *text);
// Takes degrees, which are converted and limited by DialFixedPoint; callers must not scale them
// first.
HostWord RequesterSetDial(FilterRecord *record, HostWord requester, int32_t id, double degrees);
// Takes degrees as well, but no requester or control id.
HostWord RequesterDialValue(FilterRecord *record, double degrees);
HostWord RequesterDialDone(FilterRecord *record);

#endif
