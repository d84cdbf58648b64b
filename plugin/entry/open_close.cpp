/*
 * Sets up a filter record and takes it down again. Opening fills in the name and version, gives
 * the record a settings block and may go straight on to the parameters if a preference asks for
 * it. Closing ends the requester before it releases the settings.
 */
#include <stdlib.h>
#include <string.h>

#include "plugin/entry/exports.h"
#include "plugin/filter_name.h"
#include "plugin/host_messages.h"
#include "plugin/localised_text.h"
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"

namespace {

// Display names longer than the record's field are cut, keeping the terminator.
void CopyFilterName(FilterRecord *record, const char *name) {
    size_t length = strlen(name);
    if (length > sizeof(record->filterName) - 1) {
        length = sizeof(record->filterName) - 1;
    }
    memcpy(record->filterName, name, length);
    record->filterName[length] = '\0';
}

}  // namespace

extern "C" VT_EXPORT int32_t VT_CDECL PI_Open(FilterRecord *record) {
    if (record == nullptr) {
        return 0;
    }
    gModule.localisation = HostLocOpen(record, "vitrelle.loc");
    CopyFilterName(record, LocalisedText(record, LOC_FILTER_NAME, VT_BUILTIN_NAME));
    record->pluginVersionMajor = 1;
    record->pluginVersionMinor = 0;

    // A record that already carries settings keeps them. A new block is zeroed, so PI_Close finds
    // no parameter set to destroy until one is made.
    if (record->pluginData == nullptr) {
        void *settings = calloc(1, sizeof(MirrorSettings));
        if (settings == nullptr) {
            return 0;
        }
        record->pluginData = settings;
        record->pluginDataSize = static_cast<int32_t>(sizeof(MirrorSettings));
    }

    char answer[512] = {0};
    // The filter name is part of this lookup, so it must have been copied into the record by now.
    HostPrefRead(record, record->filterName, "Open", answer, "0", 255);
    answer[sizeof(answer) - 1] = '\0';
    // Text that does not start with a number counts as 0.
    if (strtol(answer, nullptr, 10) != 0) {
        PI_Parameters(record, nullptr);
    }
    return 1;
}

extern "C" VT_EXPORT void VT_CDECL PI_Close(FilterRecord *record) {
    if (record == nullptr) {
        return;
    }
    if (gModule.requester != 0) {
        HostCloseRequester(record, gModule.requester);
    }
    MirrorSettings *settings = static_cast<MirrorSettings *>(record->pluginData);
    if (settings != nullptr) {
        // The set is reached through the settings, so it has to go before they are freed.
        ParamSet *set = settings->paramSet;
        if (set != nullptr && set->destroy != nullptr) {
            set->destroy(set);
        }
        free(settings);
        record->pluginData = nullptr;
    }
}
