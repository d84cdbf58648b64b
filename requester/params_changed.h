#ifndef VITRELLE_PARAMS_CHANGED_H
#define VITRELLE_PARAMS_CHANGED_H

#include <stdint.h>

#include "vitrelle/host_api.h"

// Notify handler of the parameter set: the key frames of the parameter (0:
// all of them) may have changed, so the values are read again and the
// fields, the preview and the guide lines follow.
int32_t VT_CDECL OnParamsChanged(ParamSet *set, int32_t id);

#endif
