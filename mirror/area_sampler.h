// Area-weighted sampling of the source: one box into one premultiplied pixel,
// and a straight run of such samples into a destination row.
#ifndef VITRELLE_AREA_SAMPLER_H
#define VITRELLE_AREA_SAMPLER_H

#include <stdint.h>

#include "mirror/mirror_engine.h"

// Averages the box of the given centre and size (sizes below 1 count as 1,
// negative ones by their magnitude) over the source; whatever part of the box
// lies off the image counts as transparent. Byte k of the word is the pixel
// byte at position k in the source's layout. 0 when the box misses the image
// or any argument is not finite.
uint32_t SampleArea(const ImageBuffer *source, double centreX, double centreY, double boxWidth,
                    double boxHeight);

// Writes count pixels from run on, sampled evenly from (startX, startY) to
// (endX, endY) and scaled by the plan's fade. Fewer than 2 pixels: nothing.
void ResampleSpan(const ImageBuffer *source, uint8_t *run, double startX, double startY, double endX,
                  double endY, int32_t count, const RowPassPlan *plan);

// A run of ResampleSpan written a stretch at a time, so that the row pass can
// take neighbouring rows along together and read the source where it is warm.
// The positions stay running sums over the whole run.
struct SpanCursor {
    const ImageBuffer *source;
    uint8_t *next;      // the next pixel of the run
    int32_t remaining;  // pixels still to write
    double x;           // centre of the next sample
    double y;
    double stepX;
    double stepY;
    double side;      // of the square boxes
    uint32_t factor;  // fade x 256, held to 0..256
    double width;     // the plan's size, for the on-image test
    double height;
    int32_t kernel;  // SPAN_KERNEL_*
};

// How a cursor's pixels are sampled: box by box, or, for the 1 x 1 boxes of
// the row pass, a bilinear kernel with the same sums in the same order.
enum { SPAN_KERNEL_BOXES = 0, SPAN_KERNEL_SSE2 = 1, SPAN_KERNEL_AVX2 = 2, SPAN_KERNEL_COUNT = 3 };

// Sets the cursor at the start of the run ResampleSpan would write with these
// arguments, with the chosen kernel (kernel_table.h) where its boxes are 1 x 1.
void BeginSpan(SpanCursor *cursor, const ImageBuffer *source, uint8_t *run, double startX, double startY,
               double endX, double endY, int32_t count, const RowPassPlan *plan);

// Writes the next pixels of the run, at most what remains.
void ContinueSpan(SpanCursor *cursor, int32_t pixels);

#endif
