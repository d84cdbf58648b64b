// The band kernel, written once over a struct Isa that the including file
// defines for its instruction set (lanes, vector types and the few operations
// the vector extensions do not spell). Included by band_kernel_*.cpp only,
// each built with its own target flags; everything here has internal
// linkage, so no instruction of one set leaks into code shared with another.
//
// Per lane and step, with the steps of the box-by-box sampler for a 1 x 1
// box: start = centre - 0.5, end = start + 1, cell = floor(start). The box
// lies in the source unclipped when start >= 0 and end < size, and covers
// exactly two columns (rows) when floor(end) = cell + 1. With c1 = cell + 1
// the weights are 1 - (start - cell) = c1 - start and (end - cell) - 1 =
// end - c1, the same doubles with fewer operations (each difference is
// exact), and end - c1 < 1 is the two-column test.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

typedef Isa::D D;
typedef Isa::I I;
const int kLanes = Isa::kLanes;
typedef int16_t Shorts __attribute__((vector_size(sizeof(I))));
typedef uint16_t Ushorts __attribute__((vector_size(sizeof(I))));

inline D Load(const double *values) {
    D vector;
    memcpy(&vector, values, sizeof(vector));
    return vector;
}

inline D Splat(double value) {
    D vector;
    for (int l = 0; l < kLanes; ++l) {
        vector[l] = value;
    }
    return vector;
}

inline I SplatInt(int64_t value) {
    I vector;
    for (int l = 0; l < kLanes; ++l) {
        vector[l] = value;
    }
    return vector;
}

struct Band {
    const uint8_t *pixels;
    ptrdiff_t stride;  // bytes from a box's top row to its bottom row
    int32_t confine;   // floor runs: source offsets masked to this, or -1
    bool canBeInside;  // a source of at least 2 x 2
    D lowest;
    D onWidth;
    D onHeight;
    D width;
    D height;
    D widthInPixels;  // for offsets
    int32_t columns;  // the same, for offsets in integers
    D lastCell;       // a box's first column and row at most
    D lastCellRow;
    bool sameSize;  // then a box inside the source has its centre on the image
    int shift[4];   // of each component's byte in a pixel word
    I select[8];    // the same bytes, left then right pixel, for Isa::Byte
    Ushorts factor;
};

// Lanes (bits) whose centre lies on the image, as the on-image test of the
// box-by-box loop takes it; NaN fails.
inline unsigned OnImage(const Band &band, D x, D y) {
    return Isa::Mask((x >= band.lowest) & (x <= band.onWidth) & (y >= band.lowest) & (y <= band.onHeight));
}

// The pixel words of components 0..255 in 64-bit lanes, held to alpha and
// scaled by the fade: their 16-bit pieces hold them whole, and 255 x 256
// still fits, so a factor of 256 changes nothing: at full fade (Faded
// false) the scaling is left out.
template <bool Faded>
inline Ushorts Scale(const Band &band, Ushorts value) {
    return Faded ? (Ushorts)((value * band.factor) >> 8) : value;
}

template <bool Faded>
inline I Pack(const Band &band, const I component[4], I within) {
    const Shorts alpha = (Shorts)component[3];
    I word = (I)Scale<Faded>(band, (Ushorts)alpha) << band.shift[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        Shorts colour = (Shorts)component[k];
        colour = colour < alpha ? colour : alpha;
        word |= (I)Scale<Faded>(band, (Ushorts)colour) << band.shift[k];
    }
    return word & within;
}

// Lanes (as a vector) whose box lies within the source's columns and rows
// (and whose centre is on the image): the tests that hold over a whole
// stretch of steps when they hold at its two ends, the centres being
// monotone running sums.
inline I WithinBounds(const Band &band, D x, D y) {
    const D half = Splat(0.5);
    const D one = Splat(1.0);
    const D zero = Splat(0.0);
    const D startX = x - half;
    const D startY = y - half;
    I within =
        ((startX >= zero) & (startX + one < band.width)) & ((startY >= zero) & (startY + one < band.height));
    if (!band.sameSize) {
        within &= (x >= band.lowest) & (x <= band.onWidth) & (y >= band.lowest) & (y <= band.onHeight);
    }
    return within;
}

// The pixel words of the lanes whose box lies inside the source, 0 in the
// other lanes; *inside receives those lanes. With Sure the bounds are known
// to hold in the lanes of sure, and only the two-column and two-row test is
// left; the other lanes read the first pixel. Without it the boxes' cells are
// held to the source whatever the lanes hold, so that the reads need not
// wait for the tests.
template <bool Sure, bool Faded, bool IntegerRows = false>
inline I Inside(const Band &band, D x, D y, I sure, unsigned *inside) {
    const D half = Splat(0.5);
    const D one = Splat(1.0);
    const D zero = Splat(0.0);
    const D startX = x - half;
    const D endX = startX + one;
    const D cellX = Isa::Floor(startX);
    const D nextX = cellX + one;
    const D left = nextX - startX;
    const D right = endX - nextX;
    const D startY = y - half;
    const D endY = startY + one;
    const D cellY = Isa::Floor(startY);
    const D nextY = cellY + one;
    const D top = nextY - startY;
    const D bottom = endY - nextY;
    int32_t offset[kLanes];
#if defined(BAND_INTEGER_CELLS)
    // A box certainly inside starts at 0 or more: its cell is the start
    // truncated, in integers, off the path of the floors to the loads.
    if (Sure) {
        Isa::CellOffsets(startX, startY, sure, band.columns, band.confine, offset);
    } else
#endif
    {
        // row x width + column is a whole number below 2^31: exact.
        D point;
        if (Sure) {
            point = (D)((I)(cellY * band.widthInPixels + cellX) & sure);
        } else {
            D column = cellX > zero ? cellX : zero;
            column = column < band.lastCell ? column : band.lastCell;
            D row = cellY > zero ? cellY : zero;
            row = row < band.lastCellRow ? row : band.lastCellRow;
            point = row * band.widthInPixels + column;
        }
        Isa::Offsets(point, band.confine, offset);
    }
    I upper;
    I lower;
    Isa::LoadPairs(band.pixels, offset, band.stride, &upper, &lower);

    I within = (right < one) & (bottom < one);
    if (!Sure) {
        within &= ((startX >= zero) & (endX < band.width)) & ((startY >= zero) & (endY < band.height));
        if (!band.sameSize) {
            within &= (x >= band.lowest) & (x <= band.onWidth) & (y >= band.lowest) & (y <= band.onHeight);
        }
    }
    *inside = Isa::Mask(within);

    I component[4];
#if defined(BAND_INTEGER_ROWS)
    // From column 256 on a box's start is a multiple of 2^-44, and so are
    // both column weights: byte x weight is below 2^52 and a row's sum below
    // 2^53, so the double row sums are exact, and equal the integer sums of
    // the weights in units of 2^-44. Scaling the row weights by 2^-44 instead
    // changes no rounding.
    if (IntegerRows || (*inside & ~Isa::Mask(startX >= Splat(256.0))) == 0) {
        const D unit = Splat(17592186044416.0);  // 2^44
        const D fraction = Splat(1.0 / 17592186044416.0);
        const I leftUnits = Isa::Truncate(left * unit);
        const I rightUnits = Isa::Truncate(right * unit);
        const D topScaled = top * fraction;
        const D bottomScaled = bottom * fraction;
        const I none = SplatInt(0);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const I upperSum =
                Isa::MultiplyAdd(Isa::MultiplyAdd(none, Isa::ByteWord(upper, band.select[k]), leftUnits),
                                 Isa::ByteWord(upper, band.select[k + 4]), rightUnits);
            const I lowerSum =
                Isa::MultiplyAdd(Isa::MultiplyAdd(none, Isa::ByteWord(lower, band.select[k]), leftUnits),
                                 Isa::ByteWord(lower, band.select[k + 4]), rightUnits);
            component[k] =
                Isa::Truncate(Isa::Bytes(upperSum) * topScaled + Isa::Bytes(lowerSum) * bottomScaled);
        }
        return Pack<Faded>(band, component, within);
    }
#endif
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const D upperLeft = Isa::Byte(upper, band.shift[k], band.select[k]);
        const D upperRight = Isa::Byte(upper, band.shift[k] + 32, band.select[k + 4]);
        const D lowerLeft = Isa::Byte(lower, band.shift[k], band.select[k]);
        const D lowerRight = Isa::Byte(lower, band.shift[k] + 32, band.select[k + 4]);
        // The row sums first, each then weighed by its row; the area is 1,
        // so the total is the component as it is.
        const D upperSum = upperLeft * left + upperRight * right;
        const D lowerSum = lowerLeft * left + lowerRight * right;
        component[k] = Isa::Truncate(upperSum * top + lowerSum * bottom);
    }
    return Pack<Faded>(band, component, within);
}

template <bool Faded>
void SampleFaded(const BandSource *source, const BandRun *runs, int32_t lanes) {
    Band band;
    band.pixels = source->pixels;
    band.stride = static_cast<ptrdiff_t>(source->width) * 4;
    band.confine = -1;
    const bool floorRun = source->floor != 0;
    // Timing only: two 8 KB windows stand for a box's two rows.
    if (floorRun && static_cast<int64_t>(source->width) * source->height >= 4096 + 2) {
        band.confine = 2047;
        band.stride = 8192;
    }
    band.canBeInside = source->width >= 2 && source->height >= 2;
    band.lowest = Splat(-1e-5);
    band.onWidth = Splat(source->onImageWidth);
    band.onHeight = Splat(source->onImageHeight);
    band.width = Splat(source->width);
    band.height = Splat(source->height);
    band.widthInPixels = band.width;
    band.columns = source->width;
    band.lastCell = Splat(source->width > 1 ? source->width - 2 : 0);
    band.lastCellRow = Splat(source->height > 1 ? source->height - 2 : 0);
    band.sameSize = source->onImageWidth == source->width && source->onImageHeight == source->height;
    for (int k = 0; k < 4; ++k) {
        band.shift[k] = static_cast<int>(8 * (source->position[k] & 3u));
        band.select[k] = Isa::Selector(source->position[k] & 3u);
        band.select[k + 4] = Isa::Selector(4 + (source->position[k] & 3u));
    }
    for (size_t i = 0; i < sizeof(Ushorts) / 2; ++i) {
        band.factor[i] = static_cast<uint16_t>(source->factor);
    }

    alignas(64) double x0[kLanes];
    alignas(64) double y0[kLanes];
    alignas(64) double sx0[kLanes];
    alignas(64) double sy0[kLanes];
    uint8_t *out[kLanes];
    int32_t count[kLanes];
    int32_t longest = 0;
    const double nan = __builtin_nan("");
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < lanes && runs[l].count > 0;
        count[l] = used ? runs[l].count : 0;
        out[l] = used ? runs[l].out : nullptr;
        // An idle lane fails every test.
        x0[l] = used ? runs[l].x : nan;
        y0[l] = used ? runs[l].y : nan;
        sx0[l] = used ? runs[l].stepX : 0.0;
        sy0[l] = used ? runs[l].stepY : 0.0;
        longest = count[l] > longest ? count[l] : longest;
    }
    D x = Load(x0);
    D y = Load(y0);
    const D stepX = Load(sx0);
    const D stepY = Load(sy0);

    int32_t shortest = longest;
    unsigned used = 0;
    for (int l = 0; l < kLanes; ++l) {
        if (count[l] > 0) {
            used |= 1u << l;
            shortest = count[l] < shortest ? count[l] : shortest;
        }
    }
    alignas(64) uint8_t discard[kLanes][kLanes * 4];
    const bool stream = source->stream != 0 && !floorRun;
    for (int32_t base = 0; base < longest; base += kLanes) {
        int32_t pixels[kLanes];
        unsigned active[kLanes];
        if (base + kLanes <= shortest) {
            for (int l = 0; l < kLanes; ++l) {
                pixels[l] = count[l] > 0 ? kLanes : 0;
                active[l] = used;
            }
        } else {
            for (int l = 0; l < kLanes; ++l) {
                const int32_t left = count[l] - base;
                pixels[l] = left <= 0 ? 0 : (left < kLanes ? left : kLanes);
            }
            for (int s = 0; s < kLanes; ++s) {
                unsigned bits = 0;
                for (int l = 0; l < kLanes; ++l) {
                    bits |= (pixels[l] > s ? 1u : 0u) << l;
                }
                active[s] = bits;
            }
        }
        // The centres are running sums, one vector addition per step for
        // all lanes: the additions of the box-by-box loop.
        D centreX[kLanes];
        D centreY[kLanes];
        for (int s = 0; s < kLanes; ++s) {
            centreX[s] = x;
            centreY[s] = y;
            x += stepX;
            y += stepY;
        }
        // Along a stretch each coordinate only grows or only falls: where
        // both ends fail the same bound, every centre between does.
        const D firstX = centreX[0];
        const D firstY = centreY[0];
        const D lastX = centreX[kLanes - 1];
        const D lastY = centreY[kLanes - 1];
        const unsigned off = Isa::Mask(((firstX < band.lowest) & (lastX < band.lowest)) |
                                       ((firstX > band.onWidth) & (lastX > band.onWidth)) |
                                       ((firstY < band.lowest) & (lastY < band.lowest)) |
                                       ((firstY > band.onHeight) & (lastY > band.onHeight)));
        const unsigned writing = active[0];
        uint8_t *at[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            at[l] =
                floorRun ? discard[l] : (pixels[l] > 0 ? out[l] + static_cast<ptrdiff_t>(base) * 4 : nullptr);
        }
        if ((writing & ~off) == 0) {
            // Certainly off the image: transparent, written as it is, with
            // nothing to turn from steps into lanes.
            Isa::StoreZeros(at, pixels, stream);
            continue;
        }
        I words[kLanes];
        const I sureLanes = band.canBeInside
                                ? WithinBounds(band, firstX, firstY) & WithinBounds(band, lastX, lastY)
                                : SplatInt(0);
        if ((writing & ~Isa::Mask(sureLanes)) == 0) {
#if defined(BAND_INTEGER_ROWS)
            // Every written box from column 256 on at both ends, so at
            // every step: the integer row sums without a test a step.
            const D column = Splat(256.5);
            if ((writing & ~Isa::Mask((firstX >= column) & (lastX >= column))) == 0) {
                for (int s = 0; s < kLanes; ++s) {
                    unsigned inside = 0;
                    words[s] = Inside<true, Faded, true>(band, centreX[s], centreY[s], sureLanes, &inside);
                    for (unsigned edge = active[s] & ~inside; edge != 0; edge &= edge - 1) {
                        const int l = __builtin_ctz(edge);
                        words[s][l] = SampleBandEdge(source, centreX[s][l], centreY[s][l]);
                    }
                }
            } else
#endif
            {
                for (int s = 0; s < kLanes; ++s) {
                    unsigned inside = 0;
                    words[s] = Inside<true, Faded>(band, centreX[s], centreY[s], sureLanes, &inside);
                    // A box over three columns or rows: the box-by-box sampler's sums.
                    for (unsigned edge = active[s] & ~inside; edge != 0; edge &= edge - 1) {
                        const int l = __builtin_ctz(edge);
                        words[s][l] = SampleBandEdge(source, centreX[s][l], centreY[s][l]);
                    }
                }
            }
        } else {
            for (int s = 0; s < kLanes; ++s) {
                const unsigned on = OnImage(band, centreX[s], centreY[s]) & active[s];
                unsigned inside = 0;
                words[s] = on != 0 && band.canBeInside
                               ? Inside<false, Faded>(band, centreX[s], centreY[s], sureLanes, &inside)
                               : SplatInt(0);
                // Boxes over an edge take the box-by-box sampler's clipping.
                for (unsigned edge = on & ~inside; edge != 0; edge &= edge - 1) {
                    const int l = __builtin_ctz(edge);
                    words[s][l] = SampleBandEdge(source, centreX[s][l], centreY[s][l]);
                }
            }
        }
        Isa::Store(words, at, pixels, stream);
    }
    if (floorRun) {
        __asm__ volatile("" : : "r"(&discard[0][0]) : "memory");
    }
}

void SampleLanes(const BandSource *source, const BandRun *runs, int32_t lanes) {
    if (source->factor == 256) {
        SampleFaded<false>(source, runs, lanes);
    } else {
        SampleFaded<true>(source, runs, lanes);
    }
}

}  // namespace
