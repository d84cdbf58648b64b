/* Renders whose every byte is pinned by a SHA-256 of the destination, shared
   by the native tests and the Windows conformance program so that both
   builds must agree. Images come from MakeTestImage (RGBA byte order). */
#ifndef VITRELLE_GOLDEN_CASES_H
#define VITRELLE_GOLDEN_CASES_H

#include <stdint.h>

struct GoldenCase {
    const char *name;
    int32_t width;
    int32_t height;
    uint32_t seed;
    double pivotX;
    double pivotY;
    double angle;
    double fade;
    const char *sha256;
};

static const struct GoldenCase kGoldenCases[] = {
    {"horizontal line", 64, 48, 1, 32, 24, 0, 1,
     "46ee5eadf12ac8d06a4b78f1e30aebc0fb0620d8167460756b4e1db6772c981f"},
    {"vertical line", 64, 48, 2, 32, 24, 90, 1,
     "ad0547ac5e523added5a61140834b793c052fbf171bcad10712e63e348b35b73"},
    {"30 degrees", 97, 61, 3, 48.5, 30.25, 30, 1,
     "ba7de9628d005686806bb24df8f83c4720796688eac8570b777f6b81047bfa04"},
    {"200 degrees at half fade", 97, 61, 4, 40, 20, 200, 0.5,
     "32aaecf5b6353993f3d807d2145e465228557706de8a534951642bdb0b04d237"},
    {"270 degrees off centre", 80, 60, 5, 20.3, 41.7, 270, 0.75,
     "90c18a593bad18f436e63d6864766dc42fadff161c1e815f41ea0ad9062ca415"},
    {"steep line, low fade", 33, 77, 9, 10, 60, 123.456, 0.3,
     "ac5c3508d9ec870920279e1b2735373d29826f730cfe6d88e8b0bac14486fb7e"},
    {"line misses, image cleared", 64, 48, 6, -1000, 24, 45, 1,
     "f3cc103136423a57975750907ebc1d367e2985ac6338976d4d5a439f50323f4a"},
    {"line misses, image kept", 64, 48, 7, -1000, 24, 225, 1,
     "da7f82e59c237662055365a1df2e333e77284e2049cfc7677cf09daa3b17dc29"},
    {"pivot on the border near an axis", 64, 48, 8, 0.5, 20, 90, 1,
     "f3cc103136423a57975750907ebc1d367e2985ac6338976d4d5a439f50323f4a"},
    {"tiny image", 3, 2, 10, 1.5, 1, 60, 1,
     "8f12d40534517075521bedf35ed83315e475e1e82b79796cb1a54e14c17f7695"},
    /* Above the 8 MB from which whole destination lines are streamed. */
    {"large frame, streamed", 2048, 1200, 11, 1000.5, 611.25, 137.5, 0.85,
     "9521779e0a53294bf08de29997cfd0933a573f1bdb062c65fefa98a51df7abc2"},
};

#define GOLDEN_CASE_COUNT ((int)(sizeof(kGoldenCases) / sizeof(kGoldenCases[0])))

#endif
