/*
 * Looks up a numbered text through the host, with the caller's built-in string as the answer
 * whenever that fails.
 */
#include "plugin/localised_text.h"

#include "plugin/host_messages.h"
#include "plugin/module_state.h"

const char *LocalisedText(FilterRecord *record, int32_t number, const char *builtIn) {
    if (gModule.localisation == 0) {
        return builtIn;
    }
    const char *text = HostLocString(record, gModule.localisation, number);
    if (text == nullptr || text[0] == '\0') {
        return builtIn;
    }
    return text;
}
