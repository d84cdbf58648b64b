/*
 * Builds the about text from the name and version held in the record and passes it to the host as
 * a message.
 */
#include <stdio.h>

#include "plugin/entry/exports.h"
#include "plugin/host_messages.h"

extern "C" VT_EXPORT int32_t VT_CDECL PI_About(FilterRecord *record) {
    if (record == nullptr) {
        return 0;
    }
    char text[256];
    // A longer text is cut to 255 characters and still terminated.
    snprintf(text, sizeof(text),
             "%s V%d,%d\n"
             "Mirrors the image across a line through a pivot point\n"
             "Written by the Vitrelle developers\n"
             "Release of 22 December 2026",
             record->filterName, record->pluginVersionMajor, record->pluginVersionMinor);
    return static_cast<int32_t>(HostMessage(record, text));
}
