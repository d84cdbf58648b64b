// The requester's controls as host and plug-in both see them: control numbers,
// the kind flags of RQ_ADD_CONTROL, the on state, and the flags of
// HS_GRAB_SCREEN. A host that draws the requester, or a page that shows it,
// relies on these numbers.
#ifndef VITRELLE_REQUESTER_CONTROLS_H
#define VITRELLE_REQUESTER_CONTROLS_H

enum {
    CTL_APPLY = 10,
    CTL_PIVOT_X = 20,
    CTL_PIVOT_X_STEP = 21,
    CTL_PIVOT_Y = 30,
    CTL_PIVOT_Y_STEP = 31,
    CTL_ANGLE = 40,
    CTL_ANGLE_STEP = 41,
    CTL_FADE = 45,
    CTL_FADE_STEP = 46,
    CTL_SET = 50,
    CTL_PREVIEW_IMAGE = 70,
    CTL_PREVIEW = 80,
    CTL_RULE_TOP = 100,
    CTL_RULE_BOTTOM = 101
};

enum {
    KIND_BUTTON = 0x2000,
    KIND_NUMBER_FIELD = 0x400,
    KIND_ARROWS = 0x80000,
    KIND_TOGGLE_BUTTON = 0x10000,
    KIND_PICTURE = 0x14,
    KIND_CHECKBOX = 0x40000,
    KIND_SEPARATOR = 0x100000,
    FLAG_ON = 0x80
};

// The requester's size, and the longer side of its preview picture.
enum { REQUESTER_WIDTH = 185, REQUESTER_HEIGHT = 337, PREVIEW_SIDE = 162 };

// Flags of HS_GRAB_SCREEN for on-screen editing.
enum { GRAB_SCREEN_FLAGS = 0x20001 };

#endif
