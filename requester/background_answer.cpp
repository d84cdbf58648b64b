/*
 * Parses the host's background reply into a kind and two colours, starting from an all-zero result
 * so that missing parts need no handling.
 */
#include "requester/background_answer.h"

#include <stdio.h>

namespace {

enum { KEYWORD_LENGTH = 5 };

// ASCII only: the answer is a script keyword, not text in the user's language.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithKeyword(const char *text, const char *keyword) {
    // Stopping at the terminator keeps a short answer from being read past its end. The keyword
    // must be lower case and five characters long.
    for (int i = 0; i < KEYWORD_LENGTH; ++i) {
        if (text[i] == '\0' || LowerAscii(text[i]) != keyword[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

BackgroundAnswer ReadBackgroundAnswer(const char *answer) {
    BackgroundAnswer result = {BACKGROUND_NONE, {0, 0, 0}, {0, 0, 0}};
    if (answer == nullptr) {
        return result;
    }
    if (StartsWithKeyword(answer, "color")) {
        result.kind = BACKGROUND_COLOR;
    } else if (StartsWithKeyword(answer, "check")) {
        result.kind = BACKGROUND_CHECK;
    } else {
        return result;
    }
    // "color 10 20 30" fills colour1 and leaves colour2 at 0.
    sscanf(answer + KEYWORD_LENGTH, "%d %d %d %d %d %d", &result.colour1[0], &result.colour1[1],
           &result.colour1[2], &result.colour2[0], &result.colour2[1], &result.colour2[2]);
    return result;
}
