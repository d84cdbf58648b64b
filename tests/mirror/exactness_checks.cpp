/*
 * Compares the engine's output byte for byte with a slow-path reference, at three levels: single
 * resampled runs, bands of runs handed straight to a kernel, and whole renders through a host.
 * Sources, runs and plans come from generators with fixed seeds or from lists of edge positions.
 * Each comparison starts both sides from identical destinations, repeats the work for the kernels
 * this processor can run, and reports differences through Note into the caller's Mismatches.
 * Kernels are chosen with ForceKernel, which is shared state, so each force is lifted again with
 * -1.
 */
#include "exactness_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "engine_test_support.h"
#include "mirror/area_sampler.h"
#include "mirror/band_kernels.h"
#include "mirror/kernel_table.h"
#include "mirror/row_pass.h"
#include "plugin/mirror_settings.h"
#include "plugin/render_mirror.h"
#include "reference_sampler.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
// Picked by seed modulo 8, so seeds 0 to 7 already cover full, partial, zero, negative, above one
// and NaN. Results are compared as bytes, so NaN needs no special handling here.
const double kFades[] = {1.0, 0.5, 0.999, 0.0, 0.123, -0.25, 1.5, kNan};

// The family's kernels this processor runs.
std::vector<const KernelEntry *> KernelsHere(int32_t family) {
    int32_t count = 0;
    const KernelEntry *kernels = FamilyKernels(family, &count);
    std::vector<const KernelEntry *> here;
    for (int32_t i = 0; i < count; ++i) {
        if (kernels[i].runs()) {
            // Pointers into the table that FamilyKernels returned, not copies, so the caller sees
            // the entry's own name, lanes and function.
            here.push_back(&kernels[i]);
        }
    }
    return here;
}

ChannelLayout RandomLayout(std::mt19937 *random) {
    uint8_t positions[4] = {0, 1, 2, 3};
    // Alpha is shuffled along with the colours, so it can land on any of the four byte positions,
    // not just the first or last.
    std::shuffle(positions, positions + 4, *random);
    return ChannelLayout{positions[0], positions[1], positions[2], positions[3]};
}

// Premultiplied pixels, or for odd seeds any bytes, so that colours above
// alpha must be held to it.
TestImage RandomSource(int32_t width, int32_t height, uint32_t seed, std::mt19937 *random) {
    TestImage image = MakeImage(width, height, RandomLayout(random));
    if (seed % 2 == 0) {
        FillRandomPremultiplied(&image, random);
    } else {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                SetPixel(&image, x, y,
                         Pixel{uint8_t(byte(*random)), uint8_t(byte(*random)), uint8_t(byte(*random)),
                               uint8_t(byte(*random))});
            }
        }
    }
    return image;
}

// A coordinate on one axis: mostly anywhere near the image, sometimes on or
// just beside one of the places where a box starts to be clipped or dropped.
double Coordinate(double size, std::mt19937 *random) {
    const double places[] = {-2e-5,       -1e-5,       -5e-6, 0.0,         1e-6,        0.5,
                             0.5 + 1e-12, 1.0,         1.5,   size - 1.5,  size - 1.0,  size - 0.5,
                             size - 1e-6, size - 1e-5, size,  size + 1e-6, size + 1e-5, size + 0.5};
    std::uniform_int_distribution<int> pick(0, 3);
    // One draw in four takes a listed place; the rest are uniform from 2 pixels before the image
    // to 2 pixels after it. On small images some places coincide: for size 1, both 0.5 and size -
    // 0.5 are the same centre.
    if (pick(*random) == 0) {
        return places[std::uniform_int_distribution<size_t>(0, std::size(places) - 1)(*random)];
    }
    return std::uniform_real_distribution<double>(-2.0, size + 2.0)(*random);
}

// One line of samples through the source, from start to end in source coordinates, with count
// destination pixels spread over it.
struct SpanRun {
    double startX, startY, endX, endY;
    int32_t count;
};

// Runs mostly short enough for 1 x 1 boxes, some longer ones for the box-by-box path.
SpanRun RandomSpanRun(const ImageBuffer &source, std::mt19937 *random) {
    SpanRun run;
    run.count = std::uniform_int_distribution<int32_t>(2, 2 * source.width + 9)(*random);
    run.startX = Coordinate(source.width, random);
    run.startY = Coordinate(source.height, random);
    // One run in five joins two independent points, so its length is not bound by count and its
    // steps may exceed a pixel. The others get a random direction and a length of at most count,
    // which keeps the step within a pixel.
    if (std::uniform_int_distribution<int>(0, 4)(*random) == 0) {
        run.endX = Coordinate(source.width, random);
        run.endY = Coordinate(source.height, random);
        return run;
    }
    const double angle = std::uniform_real_distribution<double>(0.0, 6.283185307179586)(*random);
    const double length = std::uniform_real_distribution<double>(0.0, run.count)(*random);
    run.endX = run.startX + length * std::cos(angle);
    run.endY = run.startY + length * std::sin(angle);
    return run;
}

RowPassPlan PlanFor(const ImageBuffer &source, double fade, int32_t widthChange, int32_t heightChange) {
    RowPassPlan plan;
    // Clears the fields this helper does not set, the destination pointer among them, so a sampler
    // never meets leftover stack contents.
    std::memset(&plan, 0, sizeof(plan));
    plan.fade = fade;
    plan.width = source.width + widthChange;
    plan.height = source.height + heightChange;
    return plan;
}

// A source of up to 24 rows (and as many columns unless told) and its plan; now and then the plan's
// size differs from the source's, which the on-image test and the clipping
// read separately.
struct RandomCase {
    TestImage source;
    RowPassPlan plan;
};

RandomCase MakeRandomCase(uint32_t seed, std::mt19937 *random, int32_t widest = 24) {
    std::uniform_int_distribution<int32_t> size(1, 24);
    RandomCase drawn;
    const int32_t width = std::uniform_int_distribution<int32_t>(1, widest)(*random);
    const int32_t height = size(*random);
    drawn.source = RandomSource(width, height, seed, random);
    // Only seeds divisible by 7 can change the size, and the two axes move in opposite directions.
    // Seed 14 gives 14 % 3 - 1 = 1, so the plan is one column wider and one row lower than the
    // source; seed 7 gives 0 and leaves it alike.
    const int32_t change = seed % 7 == 0 ? int32_t(seed % 3) - 1 : 0;
    drawn.plan = PlanFor(drawn.source.buffer, kFades[seed % std::size(kFades)], change, -change);
    return drawn;
}

void Note(Mismatches *out, const std::string &what) {
    // Counts each mismatch but keeps the text of the first one alone. The caller's count must
    // start at zero for that text to be stored, and the same object can gather results from
    // several checks.
    if (out->count++ == 0) {
        out->first = what;
    }
}

std::string Describe(const TestImage &source, const SpanRun &run, const RowPassPlan &plan) {
    std::ostringstream text;
    // Seventeen significant digits bring a double back exactly when read again, so a reported run
    // can be rebuilt to the last bit. That matters for positions such as 0.5 + 1e-12.
    text.precision(17);
    text << source.buffer.width << " x " << source.buffer.height << " source, run " << run.startX << ", "
         << run.startY << " to " << run.endX << ", " << run.endY << " count " << run.count << ", fade "
         << plan.fade << ", plan size " << plan.width << " x " << plan.height;
    return text.str();
}

// The run written by the reference and by each kernel this processor has, in
// pieces of random length, over destinations that start alike.
void CompareRun(const TestImage &source, const SpanRun &run, const RowPassPlan &plan, std::mt19937 *random,
                Mismatches *out) {
    // Three pixels more than the run needs. They and any pixel the samplers leave alone keep the
    // background, so a write past the run's end or a wrongly skipped pixel shows up in the byte
    // comparison.
    TestImage expected = MakeImage(run.count + 3, 1);
    FillImage(&expected, Pixel{0x5A, 0xA5, 0x3C, 0xC3});
    TestImage reference = CopyImage(expected);
    ReferenceResampleSpan(&source.buffer, reference.buffer.pixels, run.startX, run.startY, run.endX, run.endY,
                          run.count, &plan);
    TestImage whole = CopyImage(expected);
    ResampleSpan(&source.buffer, whole.buffer.pixels, run.startX, run.startY, run.endX, run.endY, run.count,
                 &plan);
    if (!SamePixels(whole, reference)) {
        Note(out, "ResampleSpan: " + Describe(source, run, plan));
    }
    for (const KernelEntry *kernel : KernelsHere(KERNEL_FAMILY_BOXES)) {
        TestImage pieces = CopyImage(expected);
        SpanCursor cursor;
        // Boxes larger than a pixel stay box by box whatever is forced.
        ForceKernel(KERNEL_FAMILY_BOXES, kernel->kernel);
        BeginSpan(&cursor, &source.buffer, pieces.buffer.pixels, run.startX, run.startY, run.endX, run.endY,
                  run.count, &plan);
        // The force spans BeginSpan alone; the pieces below are continued after it has been
        // lifted. Lifting it here also keeps the next ResampleSpan call from inheriting this
        // kernel.
        ForceKernel(KERNEL_FAMILY_BOXES, -1);
        std::uniform_int_distribution<int32_t> piece(1, 9);
        while (cursor.remaining > 0) {
            // A piece can ask for more pixels than are left, for instance 9 when 2 remain, so the
            // end of a run is reached with an oversized request too. The loop relies on each call
            // lowering the remaining count.
            ContinueSpan(&cursor, piece(*random));
        }
        if (!SamePixels(pieces, reference) || !GuardsIntact(pieces)) {
            Note(out, std::string(kernel->name) + ": " + Describe(source, run, plan));
        }
    }
}

// What PairService needs to find from the record alone. The record's host words hold this object's
// address, so it must not move while a render is under way.
struct PairHost {
    FilterRecord record;
    TestImage *referenceDest;
    int32_t shareRows;
    bool ranRows;
};

// Runs the plug-in's row function on its destination, and the reference row
// function over the same render state on the reference destination.
HostWord VT_CDECL PairService(FilterRecord *record, int32_t code, HostWord *block) {
    PairHost *host = nullptr;
    std::memcpy(&host, record->hostData0, sizeof(host));
    if (code != HS_ROW_LOOP) {
        return 0;
    }
    // Tells CompareWholeRenders that there is something to compare: the reference destination is
    // written only below, in this call.
    host->ranRows = true;
    RowFunction function = reinterpret_cast<RowFunction>(block[0]);
    const int64_t first = block[1];
    const int64_t last = block[2];
    MirrorSettings *settings = reinterpret_cast<MirrorSettings *>(block[3]);
    // Cuts the inclusive range into shares, the last one shortened: rows 0 to 10 in shares of 4
    // become 0-3, 4-7 and 8-10. The share must be at least 1, or the loop would not advance.
    for (int64_t start = first; start <= last; start += host->shareRows) {
        const int64_t end = std::min<int64_t>(start + host->shareRows - 1, last);
        function(3, int32_t(start), int32_t(end), settings);
    }
    // A copy of the render state, so that pointing it at the reference destination leaves the
    // plug-in's own state alone. The reference then does the whole range in one call, which also
    // shows whether the cutting into shares changes the plug-in's result.
    RowPassPlan reference = RenderStateOf(*settings);
    reference.dest = &host->referenceDest->buffer;
    ReferenceMirrorRows(0, int32_t(first), int32_t(last), &reference);
    return 1;
}

}  // namespace

void CompareRandomRuns(uint32_t firstSeed, uint32_t lastSeed, Mismatches *out) {
    for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
        // A fresh generator for each seed, so one seed can be run by itself without the ones
        // before it.
        std::mt19937 random(seed);
        const RandomCase drawn = MakeRandomCase(seed, &random);
        const TestImage &source = drawn.source;
        const RowPassPlan &plan = drawn.plan;
        for (int i = 0; i < 12; ++i) {
            // CompareRun draws its piece lengths from the same generator, so the runs after a
            // seed's first also depend on how many kernels this processor runs.
            CompareRun(source, RandomSpanRun(source.buffer, &random), plan, &random, out);
        }
    }
}

void CompareEdgeRuns(Mismatches *out) {
    const int32_t sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {5, 4}};
    for (const auto &size : sizes) {
        std::mt19937 random(size[0] * 31 + size[1]);
        // The fixed 2 selects premultiplied pixels, being even. The generator's own seed comes
        // from the size, 5 * 31 + 4 = 159 for the 5 x 4 source, so each size has its own picture.
        const TestImage source = RandomSource(size[0], size[1], 2, &random);
        const RowPassPlan plan = PlanFor(source.buffer, 1.0, 0, 0);
        const double w = size[0];
        const double h = size[1];
        // Centres on the edges, half a pixel in (boxes flush with the edge),
        // and 1e-5 beyond them (the last centres still sampled).
        const double along[] = {-1e-5, 0.0, 0.5, w - 0.5, w, w + 1e-5};
        const double down[] = {-1e-5, 0.0, 0.5, h - 0.5, h, h + 1e-5};
        for (double x : along) {
            for (double y : down) {
                for (int32_t count : {2, 3, 4, 5, 9}) {
                    // Four runs through each pair of positions: down the column at x, along the
                    // row at y, from the point to its opposite through the centre, and standing
                    // still on the point with a step of zero. On a side of length 1 the first or
                    // second shrinks to a single point as well, since 0.5 and size - 0.5 meet.
                    CompareRun(source, SpanRun{x, 0.5, x, h - 0.5, count}, plan, &random, out);
                    CompareRun(source, SpanRun{0.5, y, w - 0.5, y, count}, plan, &random, out);
                    CompareRun(source, SpanRun{x, y, w - x, h - y, count}, plan, &random, out);
                    CompareRun(source, SpanRun{x, y, x, y, count}, plan, &random, out);
                }
            }
        }
    }
}

void CompareBandRuns(uint32_t firstSeed, uint32_t lastSeed, Mismatches *out) {
    for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
        std::mt19937 random(seed);
        // Every third source wide enough for boxes from column 256 on, whose
        // row sums some kernels form as integers.
        const RandomCase drawn = MakeRandomCase(seed, &random, seed % 3 == 0 ? 640 : 24);
        const TestImage &source = drawn.source;
        const RowPassPlan &plan = drawn.plan;
        // Runs of 1 x 1 boxes, as many as the widest kernel has lanes, each
        // of its own length, so that the lanes run out at every remainder.
        SpanRun runs[BAND_MAX_LANES];
        TestImage expected[BAND_MAX_LANES];
        for (int32_t l = 0; l < BAND_MAX_LANES; ++l) {
            do {
                runs[l] = RandomSpanRun(source.buffer, &random);
                // Replaces the count drawn with the run, so the length has to be tested again: a
                // run of length 30 that now has 12 pixels is thrown away and drawn anew. A count
                // of 1 is possible and gives the kernel an empty lane.
                runs[l].count = std::uniform_int_distribution<int32_t>(1, 40)(random);
            } while (std::hypot(runs[l].endX - runs[l].startX, runs[l].endY - runs[l].startY) >
                     runs[l].count);
            // On a wide source most runs start from column 256 on, so that
            // whole bands take the integer row sums.
            if (source.buffer.width > 300 && l % 4 != 3) {
                // Moves both ends alike, so slope and length stay as drawn, and brings the start
                // to between 256 and the width. On a source 400 wide, a start of -1.5 gives a
                // shift of 256 + 1.5 + 1.5 = 259 and a new start of 257.5. One lane in four is
                // left where it was, so bands can mix both kinds of column.
                const double shift = 256.0 +
                                     std::fmod(std::fabs(runs[l].startX), source.buffer.width - 256.0) -
                                     runs[l].startX;
                runs[l].startX += shift;
                runs[l].endX += shift;
            }
            expected[l] = MakeImage(runs[l].count + 3, 1);
            FillImage(&expected[l], Pixel{0x5A, 0xA5, 0x3C, 0xC3});
            // The reference is drawn once per lane, before the kernels, so each kernel is measured
            // against the same bytes.
            ReferenceResampleSpan(&source.buffer, expected[l].buffer.pixels, runs[l].startX, runs[l].startY,
                                  runs[l].endX, runs[l].endY, runs[l].count, &plan);
        }
        for (const KernelEntry *kernel : KernelsHere(KERNEL_FAMILY_BAND)) {
            if (kernel->band == nullptr) {
                continue;
            }
            // Fewer lanes than the kernel has are asked for on purpose, so partly filled bands are
            // covered too. The lanes used are the first ones of runs.
            const int32_t lanes = std::uniform_int_distribution<int32_t>(1, kernel->lanes)(random);
            TestImage written[BAND_MAX_LANES];
            BandRun band[BAND_MAX_LANES];
            // One source description serves the whole band, so its factor and side must suit each
            // lane; holding the runs to 1 x 1 boxes makes that possible. If no lane has pixels, it
            // stays zeroed with a null image and the kernel is still called.
            BandSource bandSource{};
            for (int32_t l = 0; l < lanes; ++l) {
                written[l] = MakeImage(runs[l].count + 3, 1);
                FillImage(&written[l], Pixel{0x5A, 0xA5, 0x3C, 0xC3});
                SpanCursor cursor;
                BeginSpan(&cursor, &source.buffer, written[l].buffer.pixels, runs[l].startX, runs[l].startY,
                          runs[l].endX, runs[l].endY, runs[l].count, &plan);
                // BeginSpan is used just to work out the start, step and pixel count; the kernel
                // goes on from these copied values, and the cursor itself is not continued.
                band[l] =
                    BandRun{cursor.next, cursor.remaining, cursor.x, cursor.y, cursor.stepX, cursor.stepY};
                // A cursor of fewer than 2 pixels is left empty.
                if (bandSource.image == nullptr && cursor.remaining > 0) {
                    bandSource.image = &source.buffer;
                    bandSource.pixels = source.buffer.pixels;
                    bandSource.width = source.buffer.width;
                    bandSource.height = source.buffer.height;
                    bandSource.onImageWidth = plan.width;
                    bandSource.onImageHeight = plan.height;
                    bandSource.position[0] = source.buffer.channel0;
                    bandSource.position[1] = source.buffer.channel1;
                    bandSource.position[2] = source.buffer.channel2;
                    bandSource.position[3] = source.buffer.alphaChannel;
                    bandSource.factor = cursor.factor;
                    bandSource.side = cursor.side;
                    // Both ways of storing: through the caches and past them.
                    bandSource.stream = int(seed % 2);
                }
            }
            kernel->band(&bandSource, band, lanes);
            for (int32_t l = 0; l < lanes; ++l) {
                if (!SamePixels(written[l], expected[l]) || !GuardsIntact(written[l])) {
                    Note(out, std::string(kernel->name) + " kernel, lane " + std::to_string(l) + " of " +
                                  std::to_string(lanes) + ": " + Describe(source, runs[l], plan));
                }
            }
        }
    }
}

void CompareLargeFrameBandRuns(Mismatches *out) {
    const int32_t width = 7680;
    const int32_t height = 4320;
    TestImage source = MakeImage(width, height, ChannelLayout{2, 1, 0, 3});
    // Any bytes, so that colours above alpha are held to it; a cheap
    // generator, the frame having 33 million pixels.
    uint32_t state = 12345;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = source.buffer.pixels + static_cast<ptrdiff_t>(y) * width * 4;
        for (int32_t x = 0; x < width * 4; ++x) {
            // Unsigned arithmetic wraps modulo 2 to the 32nd. The top byte is taken because the
            // low bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            row[x] = uint8_t(state >> 24);
        }
    }
    const double fades[] = {1.0, 0.5};
    const double angles[] = {30, 137.5, 200};
    // Bands at the top edge, across the middle and at the bottom edge.
    const int32_t firstRows[] = {0, height / 2 - 3, height - BAND_MAX_LANES};
    const double centreX = width / 2.0;
    const double centreY = height / 2.0;
    int32_t caseNumber = 0;
    for (double angle : angles) {
        // Each destination row's reflection across the line through the
        // centre: its runs cross the image at the angle's slant and leave it.
        const double radians = angle * 3.141592653589793 / 180.0;
        const double normalX = std::sin(radians);
        const double normalY = std::cos(radians);
        // Moves a point by twice its signed distance to the line, along the normal. At 30 degrees
        // the normal is about (0.5, 0.866), so the left middle point (0, 2160) lies at distance
        // -1920 and goes to about (1920, 5485.5), below the frame. Reflection keeps lengths, so a
        // row's run is as long as the row.
        auto reflect = [&](double x, double y, double *rx, double *ry) {
            const double distance = (x - centreX) * normalX + (y - centreY) * normalY;
            *rx = x - 2 * distance * normalX;
            *ry = y - 2 * distance * normalY;
        };
        for (int32_t firstRow : firstRows) {
            // The fade alternates from case to case. With three row positions per angle, an odd
            // number, each position meets both fades over the three angles.
            const RowPassPlan plan = PlanFor(source.buffer, fades[caseNumber % 2], 0, 0);
            ++caseNumber;
            SpanRun runs[BAND_MAX_LANES];
            TestImage expected[BAND_MAX_LANES];
            for (int32_t l = 0; l < BAND_MAX_LANES; ++l) {
                SpanRun &run = runs[l];
                run.count = width;
                reflect(0.0, firstRow + l + 0.5, &run.startX, &run.startY);
                // A hair short of a pixel a step, so that the boxes are 1 x 1.
                reflect(width * (1 - 1e-9), firstRow + l + 0.5, &run.endX, &run.endY);
                // The 8 spare pixels are 32 bytes, enough for the shift of up to 31 bytes that
                // aligns the start below. Unlike in CompareBandRuns, this holds just the
                // background, and the reference is drawn later into copies.
                expected[l] = MakeImage(width + 8, 1);
                FillImage(&expected[l], Pixel{0x5A, 0xA5, 0x3C, 0xC3});
            }
            // The kernel "none": the run on its own.
            for (int32_t l = 0; l < BAND_MAX_LANES; ++l) {
                const SpanRun &run = runs[l];
                TestImage reference = CopyImage(expected[l]);
                ReferenceResampleSpan(&source.buffer, reference.buffer.pixels, run.startX, run.startY,
                                      run.endX, run.endY, run.count, &plan);
                TestImage whole = CopyImage(expected[l]);
                ResampleSpan(&source.buffer, whole.buffer.pixels, run.startX, run.startY, run.endX, run.endY,
                             run.count, &plan);
                if (!SamePixels(whole, reference)) {
                    std::ostringstream what;
                    what << "ResampleSpan on a " << width << " x " << height << " frame, " << angle
                         << " degrees, row " << firstRow + l;
                    Note(out, what.str());
                }
            }
            for (const KernelEntry *kernel : KernelsHere(KERNEL_FAMILY_BAND)) {
                if (kernel->band == nullptr) {
                    continue;
                }
                // Covers all the runs in full bands. The kernel's lane count must divide
                // BAND_MAX_LANES, or the last band would read past the end of runs.
                for (int32_t first = 0; first < BAND_MAX_LANES; first += kernel->lanes) {
                    TestImage written[BAND_MAX_LANES];
                    BandRun band[BAND_MAX_LANES];
                    uint8_t *starts[BAND_MAX_LANES];
                    BandSource bandSource{};
                    for (int32_t l = 0; l < kernel->lanes; ++l) {
                        const SpanRun &run = runs[first + l];
                        written[l] = CopyImage(expected[first + l]);
                        // Each run from a 32-byte boundary, where whole lines are streamed.
                        uint8_t *start = written[l].buffer.pixels;
                        // Advances to the next multiple of 32, and by nothing when already there:
                        // an address with remainder 8 moves 24 bytes, one with remainder 0 moves
                        // (32 - 0) % 32 = 0.
                        start += (32 - reinterpret_cast<uintptr_t>(start) % 32) % 32;
                        starts[l] = start;
                        SpanCursor cursor;
                        BeginSpan(&cursor, &source.buffer, start, run.startX, run.startY, run.endX, run.endY,
                                  run.count, &plan);
                        band[l] = BandRun{cursor.next, cursor.remaining, cursor.x,
                                          cursor.y,    cursor.stepX,     cursor.stepY};
                        // The first lane can describe the band without a search for a filled one,
                        // since each run here has 7680 pixels.
                        if (l == 0) {
                            bandSource.image = &source.buffer;
                            bandSource.pixels = source.buffer.pixels;
                            bandSource.width = width;
                            bandSource.height = height;
                            bandSource.onImageWidth = plan.width;
                            bandSource.onImageHeight = plan.height;
                            bandSource.position[0] = source.buffer.channel0;
                            bandSource.position[1] = source.buffer.channel1;
                            bandSource.position[2] = source.buffer.channel2;
                            bandSource.position[3] = source.buffer.alphaChannel;
                            bandSource.factor = cursor.factor;
                            bandSource.side = cursor.side;
                            bandSource.stream = 1;
                        }
                    }
                    kernel->band(&bandSource, band, kernel->lanes);
                    for (int32_t l = 0; l < kernel->lanes; ++l) {
                        const SpanRun &run = runs[first + l];
                        TestImage reference = CopyImage(expected[first + l]);
                        const ptrdiff_t at = starts[l] - written[l].buffer.pixels;
                        // The reference is written at the same byte offset as the kernel's run,
                        // whatever the alignment of its own storage. The comparison then covers
                        // the whole row, including the background before and after the run.
                        ReferenceResampleSpan(&source.buffer, reference.buffer.pixels + at, run.startX,
                                              run.startY, run.endX, run.endY, run.count, &plan);
                        if (!SamePixels(written[l], reference) || !GuardsIntact(written[l])) {
                            std::ostringstream what;
                            what << kernel->name << " kernel on a " << width << " x " << height << " frame, "
                                 << angle << " degrees, row " << firstRow + first + l;
                            Note(out, what.str());
                        }
                    }
                }
            }
        }
    }
}

void CompareWholeRenders(uint32_t firstSeed, uint32_t lastSeed, Mismatches *out) {
    const double angles[] = {0, 30, 90, 180, 200, 270, 1e-9, 359.9999, -45, 89.99, 90.01, 269.999, 17.3, 133};
    for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
        std::mt19937 random(seed);
        // Now and then rows long enough to be cut into pieces over the lanes.
        std::uniform_int_distribution<int32_t> size(1, seed % 4 == 0 ? 400 : 72);
        const int32_t width = size(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 72)(random);
        TestImage source = RandomSource(width, height, seed, &random);
        // Two seeds in three take a listed angle, at and around the quarter turns among others.
        // Seed 5 gives 270 degrees with fade -0.25; seeds divisible by 3 draw any angle within two
        // turns either way.
        const double angle = seed % 3 == 0 ? std::uniform_real_distribution<double>(-720, 720)(random)
                                           : angles[seed % std::size(angles)];
        // Mostly inside, where the line cuts the image and the rows are rendered.
        const double pivotX = std::uniform_real_distribution<double>(-1, width + 1)(random);
        const double pivotY = std::uniform_real_distribution<double>(-1, height + 1)(random);
        // Shares of 1 to 20 rows cut the bands at every remainder.
        const int32_t shareRows = std::uniform_int_distribution<int32_t>(1, 20)(random);
        // Entries without a band function are rendered here as well, unlike in the checks that
        // call the kernel directly. Nothing is drawn from the generator inside this loop, so all
        // kernels get the same case.
        for (const KernelEntry *kernel : KernelsHere(KERNEL_FAMILY_BAND)) {
            ForceKernel(KERNEL_FAMILY_BAND, kernel->kernel);
            // Both destinations begin as copies of the source, so pixels that a render leaves as
            // they are agree on both sides.
            TestImage dest = CopyImage(source);
            TestImage referenceDest = CopyImage(source);
            MirrorSettings settings;
            std::memset(&settings, 0, sizeof(settings));
            settings.fade = kFades[seed % std::size(kFades)];
            settings.angle = angle;
            PairHost host;
            std::memset(&host.record, 0, sizeof(host.record));
            host.record.hostVersionMajor = 6;
            host.record.hostService = PairService;
            PairHost *self = &host;
            std::memcpy(host.record.hostData0, &self, sizeof(self));
            host.referenceDest = &referenceDest;
            host.shareRows = shareRows;
            host.ranRows = false;
            // The force stays on during the whole render, because the rows run inside this call,
            // through PairService. The reference destination is filled in the same call, so both
            // are complete when it returns.
            RenderMirror(&host.record, &source.buffer, &dest.buffer, &settings, pivotX, pivotY, angle);
            // A line that does not cut the image clears it or leaves it, without rows.
            if (host.ranRows && (!SamePixels(dest, referenceDest) || !GuardsIntact(dest))) {
                std::ostringstream text;
                text.precision(17);
                text << kernel->name << " kernel: render of " << width << " x " << height << ", pivot "
                     << pivotX << ", " << pivotY << ", angle " << angle << ", fade " << settings.fade
                     << ", shares of " << shareRows << " rows (seed " << seed << ")";
                Note(out, text.str());
            }
        }
        // Lifted once after the last kernel; within the loop each force simply replaces the one
        // before.
        ForceKernel(KERNEL_FAMILY_BAND, -1);
    }
}
