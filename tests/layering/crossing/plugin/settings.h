// A header of the plug-in core.
#include "mirror/engine.h"
