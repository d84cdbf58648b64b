/* A C program of the engine's users: built against an installed prefix. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vitrelle/mirror.h>

/* One small pattern is rendered through the C interface into packed, padded and in-place
   destinations, and the results are compared with each other and with the source. The first
   render, left in packed, is the reference for the checks up to the clear, so the order of the
   blocks matters. The settings record is shared too: each block changes a few fields and later
   ones build on them. Failed checks are counted, and the count decides the exit status. */
enum { W = 64, H = 48 };

static int failures = 0;

/* Reports and carries on, so one run shows all failed checks. */
static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer.c: %s\n", what);
        ++failures;
    }
}

/* Opaque pixels of a pattern, premultiplied trivially (alpha 255). */
static void draw(uint8_t *pixels, ptrdiff_t stride) {
    /* No value wraps in a byte: the largest are 63 * 4 = 252, 47 * 5 = 235 and 63 * 3 = 189. */
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            uint8_t *p = pixels + y * stride + x * 4;
            p[0] = (uint8_t)(x * 4);
            p[1] = (uint8_t)(y * 5);
            p[2] = (uint8_t)((x ^ y) * 3);
            p[3] = 255;
        }
    }
}

static VitrelleMirrorImage image(uint8_t *pixels, ptrdiff_t stride) {
    /* Stride 0 stands for packed rows, here 64 * 4 = 256 bytes. The last four numbers are the byte
       positions of the components, alpha last. */
    VitrelleMirrorImage i = {pixels, W, H, stride, 0, 1, 2, 3};
    return i;
}

int main(void) {
    static uint8_t source[W * H * 4], packed[W * H * 4], inPlace[W * H * 4];
    enum { PADDED = W * 4 + 36 };
    static uint8_t padded[PADDED * H];
    draw(source, W * 4);
    VitrelleMirrorImage src = image(source, 0);
    VitrelleMirrorImage dst = image(packed, 0);
    VitrelleMirrorSettings settings;
    VitrelleMirrorDefaults(&settings, W, H);
    settings.pivotY = 20.0;
    settings.angle = 12.0;
    settings.fade = 0.85;

    expect(strcmp(VitrelleMirrorVersion(), "1.0.0") == 0, "version");
    expect(VitrelleMirrorRender(&src, &dst, &settings, NULL) == VITRELLE_MIRROR_RENDERED, "render");
    /* Angle 12 fills below the line: the top rows are the source's, the bottom faded. */
    expect(memcmp(packed, source, W * 4 * 10) == 0, "kept side is the source");
    /* Byte 3 of the last row's first pixel is its alpha; it was 255 in the source, so a lower
       value shows the fade. */
    expect(packed[(H - 1) * W * 4 + 3] < 255, "fill side is faded");

    /* Padded rows and a render in place give the same pixels. */
    memset(padded, 0xAB, sizeof padded);
    VitrelleMirrorImage pad = image(padded, PADDED);
    /* The same work record serves the next two renders, to different destinations, and is
       destroyed after the second; the other calls pass NULL. */
    VitrelleMirrorWork *work = VitrelleMirrorWorkCreate();
    expect(work != NULL, "work record");
    expect(VitrelleMirrorRender(&src, &pad, &settings, work) == VITRELLE_MIRROR_RENDERED, "padded render");
    int same = 1;
    for (int y = 0; y < H; ++y) {
        /* Compares the 256 pixel bytes of a row, then the first padding byte behind them, which
           must still hold the fill value. */
        same = same && memcmp(padded + y * PADDED, packed + y * W * 4, W * 4) == 0 &&
               padded[y * PADDED + W * 4] == 0xAB;
    }
    expect(same, "padded rows match packed ones, padding untouched");
    memcpy(inPlace, source, sizeof inPlace);
    VitrelleMirrorImage both = image(inPlace, 0);
    expect(VitrelleMirrorRender(&both, &both, &settings, work) == VITRELLE_MIRROR_RENDERED, "in place");
    expect(memcmp(inPlace, packed, sizeof packed) == 0, "in place matches");
    VitrelleMirrorWorkDestroy(work);

    /* A destination that holds the source already is not copied into: its
     * kept side stays as it was, here marked. */
    memset(inPlace, 0x11, sizeof inPlace);
    /* The flag stays set for both renders below, until it is reset. */
    settings.flags = VITRELLE_MIRROR_DEST_HOLDS_SOURCE;
    VitrelleMirrorImage marked = image(inPlace, 0);
    expect(VitrelleMirrorRender(&src, &marked, &settings, NULL) == VITRELLE_MIRROR_RENDERED, "holds source");
    expect(inPlace[0] == 0x11 && memcmp(inPlace + (H - 1) * W * 4, packed + (H - 1) * W * 4, W * 4) == 0,
           "kept side left, fill side rendered");
    memset(padded, 0x11, sizeof padded);
    expect(VitrelleMirrorRender(&src, &pad, &settings, NULL) == VITRELLE_MIRROR_RENDERED,
           "holds source, padded");
    expect(padded[0] == 0x11 && memcmp(padded + (H - 1) * PADDED, packed + (H - 1) * W * 4, W * 4) == 0,
           "padded: kept side left, fill side rendered");
    settings.flags = 0;

    /* A line that misses the image: kept or cleared by the engine. */
    settings.pivotY = -10.0;
    /* packed still holds the first render here, so zeros afterwards can only come from this call. */
    expect(VitrelleMirrorRender(&src, &dst, &settings, NULL) == VITRELLE_MIRROR_CLEAR, "clear");
    int zero = 1;
    for (size_t i = 0; i < sizeof packed; ++i) {
        zero = zero && packed[i] == 0;
    }
    expect(zero, "cleared to transparent");
    settings.flags = VITRELLE_MIRROR_CALLER_CLEARS;
    memset(padded, 0xAB, sizeof padded);
    /* The status is the same as without the flag; only the buffer is left alone. */
    expect(VitrelleMirrorRender(&src, &pad, &settings, NULL) == VITRELLE_MIRROR_CLEAR, "caller clears");
    expect(padded[0] == 0xAB, "left for the caller to clear");
    settings.flags = 0;
    /* 12 + 180: the same line with its sides swapped, so the whole image now lies on the kept
       side. packed is all zero before this call, so a match proves the copy. */
    settings.angle = 192.0;
    expect(VitrelleMirrorRender(&src, &dst, &settings, NULL) == VITRELLE_MIRROR_KEPT, "kept");
    expect(memcmp(packed, source, sizeof packed) == 0, "kept is the source");

    /* Rejected, nothing written. */
    VitrelleMirrorImage bad = image(packed, W * 4 - 4);
    /* 252 bytes per row is one pixel short of the 256 needed. */
    expect(VitrelleMirrorRender(&src, &bad, &settings, NULL) == VITRELLE_MIRROR_INVALID, "short stride");
    bad = image(packed, 0);
    /* Position 2 is already taken by another component. */
    bad.alpha = 2;
    expect(VitrelleMirrorRender(&src, &bad, &settings, NULL) == VITRELLE_MIRROR_INVALID, "byte positions");
    printf("%s: %s\n", failures == 0 ? "ok" : "failed", VitrelleMirrorStatusText(VITRELLE_MIRROR_RENDERED));
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
