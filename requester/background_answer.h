// The host's answer to "vm_BackGround": what the preview is laid on.
#ifndef VITRELLE_BACKGROUND_ANSWER_H
#define VITRELLE_BACKGROUND_ANSWER_H

#include <stdint.h>

enum { BACKGROUND_NONE = 0, BACKGROUND_COLOR = 1, BACKGROUND_CHECK = 2 };

// Room for the answer text, terminator included.
enum { BACKGROUND_ANSWER_SIZE = 512 };

struct BackgroundAnswer {
    int32_t kind;
    // Components in the order channel0, channel1, channel2.
    int colour1[3];
    int colour2[3];
};

// Reads a zero-terminated answer. Integers the answer does not hold are 0;
// a keyword the plug-in does not know gives BACKGROUND_NONE.
BackgroundAnswer ReadBackgroundAnswer(const char *answer);

#endif
