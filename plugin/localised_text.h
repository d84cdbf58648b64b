#ifndef VITRELLE_LOCALISED_TEXT_H
#define VITRELLE_LOCALISED_TEXT_H

#include <stdint.h>

#include "vitrelle/host_api.h"

// The host's string for the number, or builtIn when there is no localisation
// file, no such string, or only an empty one. The answer is the host's own
// storage and is used at once, never kept.
const char *LocalisedText(FilterRecord *record, int32_t number, const char *builtIn);

#endif
