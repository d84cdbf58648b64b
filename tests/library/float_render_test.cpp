// The float render against the 8-bit one: the same geometry, so on an 8-bit
// source the kept side is the source's floats bit for bit and the fill side,
// rounded down to bytes, is within one level of the 8-bit render.
#include <gtest/gtest.h>
#include <vitrelle/mirror.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

const int32_t kWidth = 97;
const int32_t kHeight = 61;

struct Case {
    double pivotX;
    double pivotY;
    double angle;
    double fade;
};

// Premultiplied noise with smooth patches, so that averages land between bytes.
std::vector<uint8_t> Noise(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint8_t alpha = static_cast<uint8_t>(random() % 3 == 0 ? 255 : random() % 256);
        for (int k = 0; k < 3; ++k) {
            pixels[i + k] = static_cast<uint8_t>(random() % (alpha + 1u));
        }
        pixels[i + 3] = alpha;
    }
    return pixels;
}

VitrelleMirrorSettings SettingsOf(const Case &c) {
    VitrelleMirrorSettings settings;
    VitrelleMirrorDefaults(&settings, kWidth, kHeight);
    settings.pivotX = c.pivotX;
    settings.pivotY = c.pivotY;
    settings.angle = c.angle;
    settings.fade = c.fade;
    return settings;
}

class FloatRenderTest : public ::testing::TestWithParam<Case> {};

TEST_P(FloatRenderTest, KeptSideExactAndFillSideWithinOneLevelOfTheBytes) {
    const std::vector<uint8_t> bytes = Noise(7);
    std::vector<uint8_t> rendered(bytes.size());
    std::vector<float> source(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        source[i] = bytes[i] / 255.0f;
    }
    // Padded float rows: the float pass takes any stride.
    const ptrdiff_t rowFloats = kWidth * 4 + 8;
    std::vector<float> mirrored(static_cast<size_t>(rowFloats) * kHeight, -7.0f);
    const VitrelleMirrorImage byteSource = {
        const_cast<uint8_t *>(bytes.data()), kWidth, kHeight, 0, 0, 1, 2, 3};
    const VitrelleMirrorImage byteDest = {rendered.data(), kWidth, kHeight, 0, 0, 1, 2, 3};
    const VitrelleMirrorFloatImage floatSource = {source.data(), kWidth, kHeight, 0, 0, 1, 2, 3};
    const VitrelleMirrorFloatImage floatDest = {
        mirrored.data(), kWidth, kHeight, rowFloats * static_cast<ptrdiff_t>(sizeof(float)), 0, 1, 2, 3};
    const VitrelleMirrorSettings settings = SettingsOf(GetParam());
    const int byteStatus = VitrelleMirrorRender(&byteSource, &byteDest, &settings, nullptr);
    ASSERT_EQ(VitrelleMirrorRenderFloat(&floatSource, &floatDest, &settings, nullptr), byteStatus);
    ASSERT_EQ(byteStatus, VITRELLE_MIRROR_RENDERED);

    int32_t kept = 0;
    int32_t filled = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
            const float *out = &mirrored[static_cast<size_t>(y) * rowFloats + x * 4];
            const bool unchanged = std::memcmp(out, &source[at], 4 * sizeof(float)) == 0;
            const bool keptInBytes = std::memcmp(&rendered[at], &bytes[at], 4) == 0;
            if (unchanged && keptInBytes) {
                ++kept;
                continue;
            }
            ++filled;
            for (int k = 0; k < 4; ++k) {
                // Rounded down as the 8-bit engine rounds, past the float's own error.
                const double level = std::floor(out[k] * 255.0 + 1e-3);
                ASSERT_LE(std::fabs(level - rendered[at + k]), 1.0)
                    << "pixel " << x << ", " << y << " channel " << k << ": " << out[k] * 255.0 << " against "
                    << int(rendered[at + k]);
            }
        }
        // The padding after each row is not written.
        EXPECT_EQ(mirrored[static_cast<size_t>(y) * rowFloats + kWidth * 4], -7.0f);
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(filled, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, FloatRenderTest,
                         ::testing::Values(Case{48.5, 30.5, 0.0, 1.0}, Case{40.0, 25.0, 12.0, 0.85},
                                           Case{60.3, 20.7, 135.0, 0.5}, Case{-10.0, 30.0, 725.0, 1.0},
                                           Case{30.0, 50.0, 269.0, 0.3}, Case{48.0, 30.0, -30.0, 1.0}));

// Values a float image holds and bytes cannot: bright premultiplied colour
// (above its alpha) and negative values pass whole, in both halves.
TEST(FloatRender, BrightValuesAreNotClipped) {
    std::vector<float> source(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < source.size(); i += 4) {
        source[i] = 3.0f;
        source[i + 1] = -0.25f;
        source[i + 2] = 0.5f;
        source[i + 3] = 1.0f;
    }
    std::vector<float> mirrored(source.size());
    const VitrelleMirrorFloatImage in = {source.data(), kWidth, kHeight, 0, 0, 1, 2, 3};
    const VitrelleMirrorFloatImage out = {mirrored.data(), kWidth, kHeight, 0, 0, 1, 2, 3};
    VitrelleMirrorSettings settings = SettingsOf(Case{48.0, 30.0, 12.0, 1.0});
    ASSERT_EQ(VitrelleMirrorRenderFloat(&in, &out, &settings, nullptr), VITRELLE_MIRROR_RENDERED);
    EXPECT_EQ(mirrored[0], 3.0f);
    // A pixel well inside the fill side, whose box lies wholly on the image.
    const float *inside = &mirrored[(static_cast<size_t>(40) * kWidth + 48) * 4];
    EXPECT_NEAR(inside[0], 3.0, 1e-5);
    EXPECT_NEAR(inside[1], -0.25, 1e-5);
    EXPECT_NEAR(inside[3], 1.0, 1e-5);
}

void TwoThreads(VitrelleMirrorRows rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *) {
    const int32_t middle = firstRow + (lastRow - firstRow) / 2;
    std::thread other(rows, firstRow, middle, rowsUser);
    rows(middle + 1, lastRow, rowsUser);
    other.join();
}

// In place and through a dispatcher: the same floats as apart on one thread.
TEST(FloatRender, InPlaceAndSharedOutRowsGiveTheSameFloats) {
    const std::vector<uint8_t> bytes = Noise(11);
    std::vector<float> source(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        source[i] = bytes[i] / 255.0f;
    }
    std::vector<float> apart(source.size());
    std::vector<float> inPlace = source;
    const VitrelleMirrorFloatImage in = {source.data(), kWidth, kHeight, 0, 2, 1, 0, 3};
    const VitrelleMirrorFloatImage out = {apart.data(), kWidth, kHeight, 0, 2, 1, 0, 3};
    const VitrelleMirrorFloatImage both = {inPlace.data(), kWidth, kHeight, 0, 2, 1, 0, 3};
    VitrelleMirrorSettings settings = SettingsOf(Case{20.0, 40.0, 905.0, 0.6});
    ASSERT_EQ(VitrelleMirrorRenderFloat(&in, &out, &settings, nullptr), VITRELLE_MIRROR_RENDERED);
    settings.dispatch = TwoThreads;
    VitrelleMirrorWork *work = VitrelleMirrorWorkCreate();
    ASSERT_EQ(VitrelleMirrorRenderFloat(&both, &both, &settings, work), VITRELLE_MIRROR_RENDERED);
    VitrelleMirrorWorkDestroy(work);
    EXPECT_EQ(std::memcmp(apart.data(), inPlace.data(), apart.size() * sizeof(float)), 0);
}

}  // namespace
