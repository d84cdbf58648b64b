// Key-framed renders: each frame is the render of its interpolated values.
#include <gtest/gtest.h>

#include <cstdio>

#include "plugin/mirror_settings.h"
#include "tests/common/test_images.h"
#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

// Renders a small image from key-framed parameters and compares it, byte for byte, with a scripted
// apply of values interpolated by hand. Both sides start from the same generated source image and
// the same pixel layout. The frames are collected from one keyed session first, and the reference
// images are then made in sessions of their own.
class AnimationTest : public HostFixture {
  protected:
    std::unique_ptr<HostImage> Source() {
        auto image = HostImage::Create(71, 53, options_.layout);
        MakeTestImage(image->pixels(), 71, 53, 42);
        return image;
    }

    // The image a scripted apply makes of the four values.
    std::vector<uint8_t> Applied(double x, double y, double angle, double fade) {
        HostSession &session = Start(71, 53);
        session.image()->CopyPixelsFrom(*Source());
        EXPECT_EQ(session.Open(), 1);
        char script[160];
        // The values are written with 17 significant digits so that the plug-in reads back the
        // same doubles; a shortened number could change a pixel.
        std::snprintf(script, sizeof(script), "%.17g %.17g %.17g %.17g", x, y, angle, fade);
        EXPECT_EQ(session.Parameters(script), 1);
        session.Close();
        return std::vector<uint8_t>(session.image()->pixels(),
                                    session.image()->pixels() + session.image()->byteCount());
    }

    // A session whose set holds two keys of every parameter, at frames 2 and 12.
    HostSession &Animated() {
        HostSession &session = Start(71, 53);
        session.image()->CopyPixelsFrom(*Source());
        EXPECT_EQ(session.Open(), 1);
        // This call makes the plug-in define its parameters, which have to exist before FindByName
        // can be used on them below.
        EXPECT_EQ(session.Parameters(nullptr), 1);
        session.UserClosesRequester();
        ParamStore &store = session.paramSet()->store;
        // Assigning the lists replaces any keys made so far, so exactly two remain per parameter,
        // each a frame and its values.
        store.FindByName("Position")->keys = {{2, {10, 20, 0}}, {12, {50, 41, 0}}};
        store.FindByName("Angle")->keys = {{2, {0}}, {12, {135}}};
        store.FindByName("Fade")->keys = {{2, {1}}, {12, {0.25}}};
        return session;
    }
};

TEST_F(AnimationTest, EachFrameEqualsTheApplyOfItsInterpolatedValues) {
    const auto source = Source();
    std::map<int, std::vector<uint8_t>> frames;
    {
        HostSession &session = Animated();
        session.BeginSequence();
        // The buffer starts unfilled and is compared in full, so the render has to write every
        // byte of it.
        auto into = HostImage::CreateUnfilled(71, 53, options_.layout);
        auto pixels = [](const HostImage &image) {
            return std::vector<uint8_t>(image.pixels(), image.pixels() + image.byteCount());
        };
        // The frames lie before the first key, on it, between the keys, on the last and after it.
        // At frame 5 the fraction is 3 / 10, giving X 22, Y 26.3, angle 40.5 and fade 0.775.
        for (int frame : {0, 2, 5, 12, 20}) {
            SCOPED_TRACE(frame);
            session.SetCurrentFrame(frame);
            // Into a buffer of the caller's, the session's image left as it was: the same frame.
            const std::vector<uint8_t> before = pixels(*session.image());
            ASSERT_TRUE(session.RenderFrameInto(*source, into.get()));
            EXPECT_EQ(pixels(*session.image()), before);
            ASSERT_TRUE(session.RenderFrame(*source));
            frames[frame] = pixels(*session.image());
            EXPECT_EQ(pixels(*into), frames[frame]);
        }
        EXPECT_EQ(pixels(*source), pixels(*Source()));
        // Not into the source itself, nor into a buffer of another size or byte order.
        auto narrower = HostImage::Create(70, 53, options_.layout);
        auto reordered = HostImage::Create(71, 53, PixelLayout{2, 1, 0, 3});
        // Rendering reads the source while it writes, so the source cannot be its own target; the
        // other two differ in width and in channel order.
        for (HostImage *wrong : {source.get(), narrower.get(), reordered.get()})
            EXPECT_FALSE(session.RenderFrameInto(*source, wrong));
        session.Close();
    }
    auto lerp = [](double a, double b, int frame) {
        // Outside the keys the nearest one holds; nothing is extrapolated.
        if (frame <= 2) return a;
        if (frame >= 12) return b;
        return a + (b - a) * (double(frame - 2) / 10.0);
    };
    for (const auto &[frame, pixels] : frames) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(pixels, Applied(lerp(10, 50, frame), lerp(20, 41, frame), lerp(0, 135, frame),
                                  lerp(1, 0.25, frame)));
    }
    // The two ends must differ, or the comparisons above would also pass for renders that ignore
    // their values.
    EXPECT_NE(frames[0], frames[12]);
}

TEST_F(AnimationTest, AScriptedApplyRendersItsOwnValuesNotTheKeys) {
    std::vector<uint8_t> scripted;
    {
        HostSession &session = Animated();
        // At this frame the keys would give 50, 41, 135 and 0.25, so none of the script's four
        // values could be mistaken for them.
        session.SetCurrentFrame(12);
        ASSERT_EQ(session.Parameters("30 25 200 0.5"), 1);
        scripted.assign(session.image()->pixels(), session.image()->pixels() + session.image()->byteCount());
        // The keys are untouched by the script.
        EXPECT_EQ(session.paramSet()->store.FindByName("Angle")->keys.size(), 2u);
        session.Close();
    }
    EXPECT_EQ(scripted, Applied(30, 25, 200, 0.5));
}

}  // namespace
}  // namespace vitrelle::host
