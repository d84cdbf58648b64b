// Area-weighted sampling of the source: one box into one premultiplied pixel,
// and a straight run of such samples into a destination row.
#ifndef VITRELLE_AREA_SAMPLER_H
#define VITRELLE_AREA_SAMPLER_H

#include <stdint.h>

#include "plugin/mirror_settings.h"
#include "vitrelle/host_api.h"

// Averages the box of the given centre and size (sizes below 1 count as 1,
// negative ones by their magnitude) over the source; whatever part of the box
// lies off the image counts as transparent. Byte k of the word is the pixel
// byte at position k in the source's layout. 0 when the box misses the image
// or any argument is not finite.
uint32_t SampleArea(const ImageBuffer *source, double centreX, double centreY, double boxWidth,
                    double boxHeight);

// Writes count pixels from run on, sampled evenly from (startX, startY) to
// (endX, endY) and scaled by the settings' fade. Fewer than 2 pixels: nothing.
void ResampleSpan(const ImageBuffer *source, uint8_t *run, double startX, double startY, double endX,
                  double endY, int32_t count, const MirrorSettings *settings);

#endif
