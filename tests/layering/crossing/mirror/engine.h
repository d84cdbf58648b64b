// The engine reaching up into the plug-in: the check must refuse it.
#include "plugin/settings.h"
