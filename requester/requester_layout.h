// Opening the filter's requester and laying out its controls.
#ifndef VITRELLE_REQUESTER_LAYOUT_H
#define VITRELLE_REQUESTER_LAYOUT_H

#include <stdint.h>

#include "plugin/mirror_settings.h"
#include "vitrelle/host_api.h"

// Raises an open requester, or opens and fills a new one. 1 when a requester
// is open afterwards, 0 when the host could not open one.
int32_t OpenRequester(FilterRecord *record, MirrorSettings *settings);

#endif
