// String numbers of the localisation file and the built-in English texts.
#ifndef VITRELLE_TEXTS_H
#define VITRELLE_TEXTS_H

#include "plugin/filter_name.h"

// These numbers are the keys into the localisation file, so changing one here detaches its
// translation. Most help numbers are the text number plus 90000, as with 10010 and 100010, but the
// preview image has a help text and no caption, which moves Set to 100015 and Apply to 100016.
enum {
    TXT_TITLE = LOC_FILTER_NAME,
    TXT_PIVOT_X = 10010,
    TXT_PIVOT_Y = 10011,
    TXT_ANGLE = 10012,
    TXT_PREVIEW = 10013,
    TXT_SET = 10014,
    TXT_APPLY = 10015,
    TXT_DEGREES = 10030,
    TXT_FADE = 10040,
    TXT_PERCENT = 10041,
    HELP_PIVOT_X = 100010,
    HELP_PIVOT_Y = 100011,
    HELP_ANGLE = 100012,
    HELP_PREVIEW = 100013,
    HELP_PREVIEW_IMAGE = 100014,
    HELP_SET = 100015,
    HELP_APPLY = 100016,
    HELP_FADE = 100040
};

// Each built-in text is passed to LocalisedText together with its number.
#define BUILTIN_TITLE VT_BUILTIN_NAME
#define BUILTIN_PIVOT_X "Pivot X"
#define BUILTIN_PIVOT_Y "Pivot Y"
#define BUILTIN_ANGLE "Angle"
#define BUILTIN_PREVIEW "Preview"
#define BUILTIN_SET "Set"
#define BUILTIN_APPLY "Apply Filter"
// The degree sign as a single Latin-1 byte, written as an escape so that the source file's
// encoding cannot alter it.
#define BUILTIN_DEGREES "\xB0"
#define BUILTIN_FADE "Fade"
#define BUILTIN_PERCENT "%"
#define BUILTIN_HELP_PIVOT_X "Mirror pivot on X axis"
#define BUILTIN_HELP_PIVOT_Y "Mirror pivot on Y axis"
#define BUILTIN_HELP_ANGLE "Mirror angle in degrees"
#define BUILTIN_HELP_PREVIEW "Click here to see a preview !"
#define BUILTIN_HELP_PREVIEW_IMAGE "This is your preview"
#define BUILTIN_HELP_SET                                                        \
    "Click here to Set your parameters on screen\n"                             \
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tleft mouse button to move X and Y pivot\n" \
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tCTRL + left mouse button to change to angle"
#define BUILTIN_HELP_APPLY "Click hete to Apply the mirror filter"
#define BUILTIN_HELP_FADE "Mirror opacity in per cent"

// Shown without a lookup when the host cannot open the requester.
#define TEXT_CANT_OPEN "Can't Open Requester"

#endif
