#include "plugin/module_state.h"

// Zero at load, except that the preview starts enabled.
ModuleState gModule = {0, 0, 1, 0, GUIDE_NONE, {}, 0, 0.0, 0.0, {}, {}, {}};
