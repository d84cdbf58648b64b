// How far the float render and the 8-bit render each lie from the exact
// values their samples stand for: the average of the source over each box
// (its part off the image transparent) times the quantised fade, worked out
// here pixel by pixel from the boxes' overlaps, in double. The float render
// follows those values to its floats' last bits; the 8-bit render lies below
// them by its two documented floors (the average, then the fade) and by
// nothing else; and so the float result rounded to nearest is up to two
// levels above the 8-bit bytes, which no rounding of the float result can
// bring within one without changing the 8-bit one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mirror/float_render.h"
#include "mirror/mirror_engine.h"
#include "reference_sampler.h"

namespace {

const int32_t kWidth = 97;
const int32_t kHeight = 61;
const double kEdgeTolerance = 1e-5;

struct Line {
    double pivotX;
    double pivotY;
    double angle;
    double fade;
};

// The fade as both renders apply it: floor(fade * 256) / 256, held to 0..1.
double FadeScale(double fade) {
    const double scaled = std::floor(fade * 256.0);
    return scaled <= 0.0 ? 0.0 : (scaled >= 256.0 ? 1.0 : scaled / 256.0);
}

// The plan of a render without its rows run.
struct Capture {
    const RowPassPlan *plan = nullptr;
};

void CaptureRows(RowFunction, int32_t, int32_t, void *rowsUser, void *user) {
    static_cast<Capture *>(user)->plan = static_cast<const RowPassPlan *>(rowsUser);
}

// The average of values (4 a pixel, in RGBA order) over the box of the given
// centre and side, from each pixel's overlap with it.
void ExactBox(const std::vector<double> &values, double x, double y, double side, double out[4]) {
    const double s = std::max(std::fabs(side), 1.0);
    const double left = x - s / 2, right = x + s / 2, top = y - s / 2, bottom = y + s / 2;
    for (int k = 0; k < 4; ++k) {
        out[k] = 0.0;
    }
    const int32_t i0 = std::max(0, int32_t(std::floor(left)));
    const int32_t i1 = std::min(kWidth - 1, int32_t(std::ceil(right)) - 1);
    const int32_t j0 = std::max(0, int32_t(std::floor(top)));
    const int32_t j1 = std::min(kHeight - 1, int32_t(std::ceil(bottom)) - 1);
    for (int32_t j = j0; j <= j1; ++j) {
        const double high = std::min(bottom, j + 1.0) - std::max(top, double(j));
        for (int32_t i = i0; i <= i1; ++i) {
            const double weight = high * (std::min(right, i + 1.0) - std::max(left, double(i)));
            for (int k = 0; k < 4 && weight > 0; ++k) {
                out[k] += weight * values[(size_t(j) * kWidth + size_t(i)) * 4 + size_t(k)];
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        out[k] /= s * s;
    }
}

// The exact averages of the fill side's samples, before the fade; NaN where
// the row pass writes nothing. The samples' places and sizes are the row
// pass's (its runs, their running sums, the on-image test of their centres).
std::vector<double> ExactAverages(const RowPassPlan &plan, const std::vector<double> &values) {
    std::vector<double> out(values.size(), std::numeric_limits<double>::quiet_NaN());
    for (int64_t row = 0; row < kHeight; ++row) {
        ReferenceRun run;
        if (!ReferenceRowRun(plan, row, &run)) {
            continue;
        }
        const double dx = run.endX - run.startX, dy = run.endY - run.startY;
        const double stepX = dx / (run.count - 1), stepY = dy / (run.count - 1);
        const double side = std::sqrt(dx * dx + dy * dy) / run.count;
        double x = run.startX, y = run.startY;
        for (int32_t i = 0; i < run.count; ++i) {
            double average[4] = {0, 0, 0, 0};
            if (x >= -kEdgeTolerance && x <= kWidth && y >= -kEdgeTolerance && y <= kHeight) {
                ExactBox(values, x, y, side, average);
            }
            const size_t at = (size_t(row) * kWidth + size_t(run.column + i)) * 4;
            std::copy(average, average + 4, &out[at]);
            x += stepX;
            y += stepY;
        }
    }
    return out;
}

// A source at 8 bits (bytes) and deeper (floats of 0..1, premultiplied).
struct Source {
    std::vector<uint8_t> bytes;
    std::vector<float> floats;
    std::vector<double> levels;  // the floats as levels (times 255), as the float render has them
};

// Premultiplied noise; at 16 bits a component quantised to bytes as an 8-bit
// copy would be (rounded), or bytes given to the float render exactly (/ 255).
Source Noise(uint32_t seed, bool deep) {
    std::mt19937 random(seed);
    Source source;
    const size_t count = size_t(kWidth) * kHeight * 4;
    for (size_t i = 0; i < count; i += 4) {
        const uint32_t scale = deep ? 65535 : 255;
        const uint32_t alpha = random() % 3 == 0 ? scale : random() % (scale + 1);
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = k == 3 ? alpha : random() % (alpha + 1);
            source.floats.push_back(float(v) / float(scale));
            source.levels.push_back(double(source.floats.back()) * 255.0);
            source.bytes.push_back(uint8_t(deep ? std::lround(v * 255.0 / 65535.0) : v));
        }
    }
    return source;
}

struct Rendered {
    std::vector<uint8_t> bytes;
    std::vector<float> floats;
    const RowPassPlan *plan;    // into work
    std::vector<double> exact;  // ExactAverages of the source's levels; empty without a plan
    double fade;                // as applied
};

Rendered RenderBoth(const Source &source, const Line &line, MirrorWork *work) {
    Rendered out;
    out.bytes = source.bytes;
    out.floats = source.floats;
    ImageBuffer byteSource = {};
    byteSource.width = kWidth;
    byteSource.height = kHeight;
    byteSource.channel0 = 0;
    byteSource.channel1 = 1;
    byteSource.channel2 = 2;
    byteSource.alphaChannel = 3;
    byteSource.pixels = const_cast<uint8_t *>(source.bytes.data());
    ImageBuffer byteDest = byteSource;
    byteDest.pixels = out.bytes.data();
    MirrorRequest request = {&byteSource, &byteDest, line.pivotX, line.pivotY,
                             line.angle,  line.fade, nullptr,     nullptr};
    EXPECT_EQ(RenderWholeImage(&request, work), MIRROR_ROWS);
    const FloatImage floatSource = {
        const_cast<float *>(source.floats.data()), kWidth, kHeight, kWidth * 4, {0, 1, 2, 3}};
    FloatImage floatDest = floatSource;
    floatDest.pixels = out.floats.data();
    const FloatMirrorRequest floatRequest = {&floatSource, &floatDest, line.pivotX, line.pivotY,
                                             line.angle,   line.fade,  nullptr,     nullptr};
    EXPECT_EQ(RenderWholeImageFloat(&floatRequest, work), MIRROR_ROWS);
    // The plan of the same line, for the exact values.
    Capture capture;
    request.dispatch = CaptureRows;
    request.dispatchUser = &capture;
    EXPECT_EQ(RenderWholeImage(&request, work), MIRROR_ROWS);
    out.plan = capture.plan;
    if (out.plan != nullptr) {
        out.exact = ExactAverages(*out.plan, source.levels);
    }
    out.fade = FadeScale(line.fade);
    return out;
}

std::string Describe(const Line &line) {
    std::ostringstream text;
    text << "pivot " << line.pivotX << ", " << line.pivotY << " angle " << line.angle << " fade "
         << line.fade;
    return text.str();
}

// Differences in levels (1 / 255) over the bytes of the fill side.
struct Spread {
    double largest = 0;
    double sum = 0;
    size_t count = 0;
    void Add(double value) {
        largest = std::max(largest, std::fabs(value));
        sum += value;
        ++count;
    }
};

// Lines along pixel edges (samples of whole pixels) and across them, at fade
// 1 and below it.
const Line kLines[] = {{48.5, 30.5, 0.0, 1.0},   {48.5, 30.0, 0.0, 0.75},  {30.0, 30.5, 90.0, 0.85},
                       {40.0, 25.0, 12.0, 0.85}, {60.3, 20.7, 135.0, 0.5}, {-10.0, 30.0, 725.0, 1.0},
                       {30.0, 50.0, 269.0, 0.3}, {48.0, 30.0, -30.0, 0.75}};

TEST(FloatPrecision, FloatFollowsTheExactValuesAndBytesFallShortByTheirFloorsAlone) {
    const Source source = Noise(7, false);
    for (const Line &line : kLines) {
        SCOPED_TRACE(Describe(line));
        MirrorWork work;
        const Rendered rendered = RenderBoth(source, line, &work);
        ASSERT_NE(rendered.plan, nullptr);
        // The float render's input is the bytes / 255 in float, within a
        // float's rounding of the bytes themselves.
        const std::vector<double> &exact = rendered.exact;
        const double fade = rendered.fade;
        const int factor = int(fade * 256);
        Spread floatOff, bytesShort;
        size_t nearest[3] = {0, 0, 0}, floorsDiffer = 0, slivers = 0;
        for (size_t i = 0; i < exact.size(); ++i) {
            if (std::isnan(exact[i])) {
                continue;
            }
            const double value = exact[i] * fade;
            floatOff.Add(rendered.floats[i] * 255.0 - value);
            bytesShort.Add(value - rendered.bytes[i]);
            // Each byte by the 8-bit rule from the exact average: floor,
            // colour held to alpha (a no-op here: premultiplied averages keep
            // colour below alpha, and floors keep the order), fade, floor.
            const size_t alpha = i - i % 4 + 3;
            const double average = std::min(exact[i], exact[alpha]);
            // At a whole level (a sample of whole pixels), the engine's sums
            // land a sliver either side of it: its weights add up to 1 only
            // within a double's precision, and boxes at the right and bottom
            // edges are 1e-5 short. Below it, the floor loses the whole
            // level; those bytes are counted.
            const double whole = std::round(average);
            if (std::fabs(average - whole) > 3e-3) {
                floorsDiffer += rendered.bytes[i] != (int(std::floor(average)) * factor) >> 8;
            } else {
                const int below = ((int(whole) - 1) * factor) >> 8;
                const int at = (int(whole) * factor) >> 8;
                floorsDiffer += rendered.bytes[i] != below && rendered.bytes[i] != at;
                slivers += rendered.bytes[i] == below && below != at;
            }
            const long rounded = std::lround(rendered.floats[i] * 255.0) - rendered.bytes[i];
            ASSERT_GE(rounded, 0) << "byte " << i;
            ASSERT_LE(rounded, 2) << "byte " << i;
            ++nearest[rounded];
            // Rounded down as the bytes are: within a level.
            const int down = int(std::floor(rendered.floats[i] * 255.0 + 1e-3)) - rendered.bytes[i];
            ASSERT_GE(down, 0) << "byte " << i;
            ASSERT_LE(down, 1) << "byte " << i;
        }
        ASSERT_GT(floatOff.count, exact.size() / 4);
        // The float render: a float's error (about 1e-5 levels) and the
        // samplers' edge tolerance (a 1e-5 sliver of a pixel) at most.
        EXPECT_LT(floatOff.largest, 3e-3);
        // The bytes: below the exact value by less than a level for the
        // average's floor plus, below fade 1, a level for the fade's.
        EXPECT_GT(bytesShort.sum / bytesShort.count, 0.0);
        EXPECT_LT(bytesShort.largest, 1.0 + fade + 3e-3);
        EXPECT_EQ(floorsDiffer, 0u) << "bytes not the 8-bit rule applied to the exact average";
        if (factor == 256) {
            EXPECT_EQ(nearest[2], 0u) << "two levels apart at fade 1, with one floor";
        }
        std::printf(
            "pivot %g, %g angle %g fade %g: %zu bytes filled; float - exact: largest %.2g levels; "
            "exact - bytes: largest %.3f, mean %.3f, a level lost to a sliver in %zu; float to nearest - "
            "bytes: 0 in %zu, 1 in %zu, 2 in %zu\n",
            line.pivotX, line.pivotY, line.angle, line.fade, floatOff.count, floatOff.largest,
            bytesShort.largest, bytesShort.sum / bytesShort.count, slivers, nearest[0], nearest[1],
            nearest[2]);
    }
}

// A 16-bit source, mirrored in float, against the 8-bit render of it rounded
// to bytes: quantising the input moves the exact values by up to half a level
// (times the fade), on top of the 8-bit floors.
TEST(FloatPrecision, ADeepSourceAddsItsQuantisationToTheBytesFloors) {
    const Source source = Noise(11, true);
    const std::vector<double> quantised(source.bytes.begin(), source.bytes.end());
    for (const Line &line : kLines) {
        SCOPED_TRACE(Describe(line));
        MirrorWork work;
        const Rendered rendered = RenderBoth(source, line, &work);
        ASSERT_NE(rendered.plan, nullptr);
        const std::vector<double> &exactDeep = rendered.exact;
        const std::vector<double> exactBytes = ExactAverages(*rendered.plan, quantised);
        const double fade = rendered.fade;
        Spread input, floatOff;
        size_t nearest[4] = {0, 0, 0, 0};  // -1, 0, 1, 2 levels
        size_t down[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < exactDeep.size(); ++i) {
            if (std::isnan(exactDeep[i])) {
                continue;
            }
            input.Add((exactDeep[i] - exactBytes[i]) * fade);
            floatOff.Add(rendered.floats[i] * 255.0 - exactDeep[i] * fade);
            const long rounded = std::lround(rendered.floats[i] * 255.0) - rendered.bytes[i];
            ASSERT_GE(rounded, -1) << "byte " << i;
            ASSERT_LE(rounded, 2) << "byte " << i;
            ++nearest[rounded + 1];
            // Rounded down as the bytes are, the fade's floor and the
            // input's half level still part them by two.
            const int floored = int(std::floor(rendered.floats[i] * 255.0 + 1e-3)) - rendered.bytes[i];
            ASSERT_GE(floored, -1) << "byte " << i;
            ASSERT_LE(floored, fade == 1.0 ? 1 : 2) << "byte " << i;
            ++down[floored + 1];
        }
        ASSERT_GT(floatOff.count, exactDeep.size() / 4);
        EXPECT_LT(floatOff.largest, 3e-3);
        EXPECT_LE(input.largest, 0.5 * fade + 1e-9);
        std::printf(
            "pivot %g, %g angle %g fade %g: %zu bytes filled; float - exact: largest %.2g levels; "
            "input quantisation: largest %.3f; float to nearest - bytes: -1 in %zu, 0 in %zu, 1 in "
            "%zu, 2 in %zu; rounded down - bytes: -1 in %zu, 0 in %zu, 1 in %zu, 2 in %zu\n",
            line.pivotX, line.pivotY, line.angle, line.fade, floatOff.count, floatOff.largest, input.largest,
            nearest[0], nearest[1], nearest[2], nearest[3], down[0], down[1], down[2], down[3]);
    }
}

}  // namespace
