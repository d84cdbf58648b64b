// The preview: reduction, mirroring, compositing over the host's layers and
// background, and the hand-over of the picture.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "requester/background_answer.h"
#include "requester/preview.h"
#include "requester_fixture.h"

namespace vitrelle::host {
namespace {

const PixelLayout kArgb{1, 2, 3, 0};

class PreviewTest : public RequesterFixture {
  protected:
    ImageBuffer *NewBuffer(int32_t width, int32_t height) {
        return reinterpret_cast<ImageBuffer *>(Send(HS_NEW_BUFFER, {width, height, 0}));
    }

    std::unique_ptr<HostImage> Layer(const std::function<Px(int, int)> &colour) {
        auto layer = HostImage::Create(record()->imageWidth, record()->imageHeight, options_.layout);
        Paint(layer->buffer(), colour);
        return layer;
    }

    const HostImage *Picture() {
        const WindowControl *control = session_->window().Find(CTL_PREVIEW_IMAGE);
        return control ? control->picture.get() : nullptr;
    }

    std::vector<LoggedMessage> SetImageMessages() const {
        std::vector<LoggedMessage> found;
        for (const auto &message : session_->log().WithCode(HS_REQUESTER)) {
            if (!message.words.empty() && message.words[0] == RQ_SET_IMAGE) found.push_back(message);
        }
        return found;
    }
};

// Colours that name the pixel they came from: column and row, up to 4095.
Px Position(int x, int y) {
    return {x & 255, y & 255, (x >> 8) | ((y >> 8) << 4), 255};
}

TEST_F(PreviewTest, ReduceImagePicksNearestSourcePixelsInsideTheImage) {
    struct Sample {
        int i, j;  // preview pixel
        int x, y;  // source pixel it copies
    };
    struct Case {
        int32_t width, height;
        int32_t reducedWidth, reducedHeight;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        // Steps 640/162 and 480/121; the sums are rounded to the nearest column.
        {640, 480, 162, 121, {{0, 0, 0, 0}, {1, 1, 4, 4}, {161, 120, 636, 476}}},
        {480, 640, 121, 162, {{1, 1, 4, 4}, {120, 161, 476, 636}}},
        // Enlarged: the last sums round one past the end and are kept on the last column and row.
        {50, 25, 162, 81, {{0, 0, 0, 0}, {161, 80, 49, 24}, {4, 4, 1, 1}}},
        {1, 1, 162, 162, {{0, 0, 0, 0}, {161, 161, 0, 0}}},
        {3, 200, 2, 162, {{1, 0, 2, 0}, {1, 161, 2, 199}}},
        // Steps of exactly one half: halves go to the even neighbour.
        {81,
         27,
         162,
         54,
         {{1, 1, 0, 0}, {2, 2, 1, 1}, {3, 3, 2, 2}, {5, 5, 2, 2}, {7, 7, 4, 4}, {161, 53, 80, 26}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        StartWith(c.width, c.height);
        Paint(record()->destBuffer, Position);
        ImageBuffer *reduced = ReduceImage(record(), record()->destBuffer, PREVIEW_SIDE);
        ASSERT_NE(reduced, nullptr);
        EXPECT_EQ(reduced->width, c.reducedWidth);
        EXPECT_EQ(reduced->height, c.reducedHeight);
        for (const auto &s : c.samples) {
            EXPECT_EQ(GetPx(reduced, s.i, s.j), Position(s.x, s.y)) << "preview pixel " << s.i << ", " << s.j;
        }
        Send(HS_FREE_BUFFER, {reinterpret_cast<HostWord>(reduced)});
    }
}

TEST_F(PreviewTest, RefreshHandsOverAMirroredOpaquePictureAndFreesTheCopy) {
    StartWith(640, 480);
    // Red above row 120, blue below; the mirror at row 240 fills the rows below it.
    Paint(record()->destBuffer, [](int, int y) { return y < 120 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 255}; });
    settings_->pivotX = 320;
    settings_->pivotY = 240;
    settings_->angle = 0;
    const HostWord handle = OpenRequesterWithPicture();
    session_->log().Clear();

    RefreshPreview(record());

    auto handed = SetImageMessages();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].words[1], handle);
    EXPECT_EQ(handed[0].words[2], CTL_PREVIEW_IMAGE);
    EXPECT_EQ(session_->liveBuffers(), 0u) << "the picture is the host's, the reduced copy freed";
    const HostImage *picture = Picture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 162);
    EXPECT_EQ(picture->height(), 121);
    const ImageBuffer *p = picture->buffer();
    EXPECT_EQ(GetPx(p, 81, 10), (Px{255, 0, 0, 255}));
    EXPECT_EQ(GetPx(p, 81, 45), (Px{0, 0, 255, 255}));
    // Rows 360..480 of the image reflect rows 0..120: the pivot was scaled with the image.
    EXPECT_EQ(GetPx(p, 81, 110), (Px{255, 0, 0, 255}));
    for (int y = 0; y < p->height; ++y) {
        for (int x = 0; x < p->width; ++x) ASSERT_EQ(GetPx(p, x, y).a, 255) << x << ", " << y;
    }
    // The image itself is left alone.
    EXPECT_EQ(GetPx(record()->destBuffer, 320, 400), (Px{0, 0, 255, 255}));
}

TEST_F(PreviewTest, WithoutRequesterNothingIsSentAndDisabledOnlyClearsThePicture) {
    StartWith(64, 48);
    session_->log().Clear();
    RefreshPreview(record());
    EXPECT_TRUE(session_->log().HostMessages().empty());

    const HostWord handle = OpenRequesterWithPicture();
    RefreshPreview(record());
    ASSERT_NE(Picture(), nullptr);
    gModule.previewEnabled = 0;
    session_->log().Clear();
    RefreshPreview(record());
    auto messages = session_->log().HostMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, HS_REQUESTER);
    EXPECT_EQ(messages[0].words, (std::vector<int64_t>{RQ_SET_IMAGE, handle, CTL_PREVIEW_IMAGE, 0, 0}));
    EXPECT_EQ(Picture(), nullptr);
}

TEST_F(PreviewTest, ImageTheRecordDoesNotDescribeGivesNoPreview) {
    struct Case {
        const char *name;
        int32_t width, height;
        std::function<void(FilterRecord *)> spoil;
    };
    const Case cases[] = {
        {"no image", 64, 48, [](FilterRecord *r) { r->destBuffer = nullptr; }},
        {"record width 0", 64, 48, [](FilterRecord *r) { r->imageWidth = 0; }},
        {"record wider than the image", 64, 48, [](FilterRecord *r) { r->imageWidth = 640; }},
        {"record shorter than the image", 64, 48, [](FilterRecord *r) { r->imageHeight = 47; }},
        {"image of width 0", 64, 48, [](FilterRecord *r) { r->destBuffer->width = 0; }},
        {"image without pixels", 64, 48, [](FilterRecord *r) { r->destBuffer->pixels = nullptr; }},
        // 162 / 1000 of one row truncates to no row at all.
        {"strip one row high", 1000, 1, [](FilterRecord *) {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartWith(c.width, c.height);
        OpenRequesterWithPicture();
        ImageBuffer saved = *record()->destBuffer;
        c.spoil(record());
        session_->log().Clear();
        RefreshPreview(record());
        EXPECT_TRUE(session_->log().WithCode(HS_NEW_BUFFER).empty());
        EXPECT_TRUE(SetImageMessages().empty());
        EXPECT_EQ(session_->liveBuffers(), 0u);
        // The host's image record goes back as it was before the session ends.
        *session_->image()->buffer() = saved;
    }
}

TEST_F(PreviewTest, NoBufferFromTheHostLeavesThePictureAsItWas) {
    // Each refresh asks for two buffers: the reduced copy, then the preview.
    for (int64_t failing : {3, 4}) {
        SCOPED_TRACE(testing::Message() << "buffer request " << failing << " fails");
        options_.faults = {{HS_NEW_BUFFER, failing}};
        StartWith(64, 48);
        OpenRequesterWithPicture();
        RefreshPreview(record());
        const HostImage *before = Picture();
        ASSERT_NE(before, nullptr);
        session_->log().Clear();
        RefreshPreview(record());
        EXPECT_EQ(session_->log().WithCode(HS_NEW_BUFFER).back().result, 0);
        EXPECT_TRUE(SetImageMessages().empty());
        EXPECT_EQ(Picture(), before);
        EXPECT_EQ(session_->liveBuffers(), 0u);
    }
}

TEST_F(PreviewTest, CompositeBelowFillsFromTheLayerThenTheBackground) {
    options_.layout = kArgb;
    options_.background = Background{Background::kColor, {10, 20, 30}, {0, 0, 0}};
    struct Case {
        Px preview, below, expected;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 255}, {200, 100, 50, 255}, {10, 20, 30, 255}},  // opaque: kept
        {{0, 0, 0, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},     // transparent: the layer's pixel
        // partial: each component gains below x (255 - 100) / 255, rounded down
        {{50, 20, 10, 100}, {200, 100, 0, 255}, {171, 80, 10, 255}},
        // (69, 54, 40, 187) after the layer, then the background adds colour x 68 / 255
        {{40, 40, 40, 128}, {60, 30, 0, 120}, {71, 59, 48, 255}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {10, 20, 30, 255}},  // nothing below: the background colour
    };
    StartWith(int32_t(cases.size()), 1);
    session_->SetLayerBelow(Layer([&](int x, int) { return cases[x].below; }));
    ImageBuffer *preview = NewBuffer(int32_t(cases.size()), 1);
    Paint(preview, [&](int x, int) { return cases[x].preview; });
    CompositeBelow(record(), preview);
    for (size_t x = 0; x < cases.size(); ++x) EXPECT_EQ(GetPx(preview, int(x), 0), cases[x].expected) << x;
}

TEST_F(PreviewTest, CompositeAboveLaysTheLayerOver) {
    options_.layout = kArgb;
    struct Case {
        Px preview, above, expected;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 255}, {0, 0, 0, 0}, {10, 20, 30, 255}},           // clear above: kept
        {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque above: replaced
        // partial: preview x (255 - 64) / 255, rounded down, plus the layer
        {{200, 100, 50, 255}, {20, 10, 0, 64}, {169, 84, 37, 255}},
        {{0, 0, 0, 0}, {20, 10, 0, 64}, {20, 10, 0, 64}},
    };
    StartWith(int32_t(cases.size()), 1);
    session_->SetLayerAbove(Layer([&](int x, int) { return cases[x].above; }));
    ImageBuffer *preview = NewBuffer(int32_t(cases.size()), 1);
    Paint(preview, [&](int x, int) { return cases[x].preview; });
    CompositeAbove(record(), preview);
    for (size_t x = 0; x < cases.size(); ++x) EXPECT_EQ(GetPx(preview, int(x), 0), cases[x].expected) << x;
}

TEST_F(PreviewTest, LayersAreSampledInsideTheImageWhenEnlarged) {
    StartWith(50, 25);
    session_->SetLayerBelow(Layer(Position));
    session_->SetLayerAbove(Layer([](int x, int y) { return Position(y, x); }));
    ImageBuffer *below = NewBuffer(162, 81);
    ImageBuffer *above = NewBuffer(162, 81);
    CompositeBelow(record(), below);
    CompositeAbove(record(), above);
    // The last preview column and row round to column 50 and row 25, one past the end.
    EXPECT_EQ(GetPx(below, 161, 80), Position(49, 24));
    EXPECT_EQ(GetPx(above, 161, 80), Position(24, 49));
    EXPECT_EQ(GetPx(below, 0, 0), Position(0, 0));
    EXPECT_EQ(GetPx(below, 4, 4), Position(1, 1));
}

TEST_F(PreviewTest, CheckerSquaresCountFromTheRightEdge) {
    options_.background = Background{Background::kCheck, {255, 255, 255}, {192, 192, 192}};
    StartWith(162, 40);
    ImageBuffer *preview = NewBuffer(162, 40);
    CompositeBelow(record(), preview);
    struct Sample {
        int x, y, grey;
    };
    // r = 162 - x pixels are left in the row; r in 1..15, 32..47, ... takes the second colour in rows 0..15.
    const Sample samples[] = {
        {161, 0, 192},  {147, 0, 192},  {146, 0, 255},  {131, 0, 255}, {130, 0, 192},  {0, 0, 192},
        {161, 15, 192}, {161, 16, 255}, {146, 16, 192}, {0, 16, 255},  {161, 31, 255}, {161, 32, 192},
    };
    for (const auto &s : samples) {
        EXPECT_EQ(GetPx(preview, s.x, s.y), (Px{s.grey, s.grey, s.grey, 255})) << s.x << ", " << s.y;
    }
}

TEST_F(PreviewTest, BackgroundAnswerKeywordsAndIntegers) {
    struct Case {
        const char *answer;
        int32_t kind;
        std::vector<int> integers;  // colour 1, then colour 2
    };
    const Case cases[] = {
        {"color 255 255 255 0 0 0", BACKGROUND_COLOR, {255, 255, 255, 0, 0, 0}},
        {"Color 1 2 3", BACKGROUND_COLOR, {1, 2, 3, 0, 0, 0}},
        {"CHECK 1 2 3 4 5 6", BACKGROUND_CHECK, {1, 2, 3, 4, 5, 6}},
        {"cHeCk 7", BACKGROUND_CHECK, {7, 0, 0, 0, 0, 0}},
        {"check", BACKGROUND_CHECK, {0, 0, 0, 0, 0, 0}},
        // The integers start at the sixth character, whatever follows the keyword.
        {"color9 8 7", BACKGROUND_COLOR, {9, 8, 7, 0, 0, 0}},
        {"checkered 1 2 3 4 5 6", BACKGROUND_CHECK, {0, 0, 0, 0, 0, 0}},
        {"colour 1 2 3 4 5 6", BACKGROUND_NONE, {0, 0, 0, 0, 0, 0}},
        {"chec", BACKGROUND_NONE, {0, 0, 0, 0, 0, 0}},
        {"", BACKGROUND_NONE, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        // Garbage where the integers go shows any that are left unset.
        BackgroundAnswer answer;
        std::memset(&answer, 0x5A, sizeof(answer));
        answer = ReadBackgroundAnswer(c.answer);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ((std::vector<int>{answer.colour1[0], answer.colour1[1], answer.colour1[2],
                                    answer.colour2[0], answer.colour2[1], answer.colour2[2]}),
                  c.integers);
    }
}

TEST_F(PreviewTest, ARowTheHostCannotDeliverEndsOnlyThatPass) {
    options_.background = Background{Background::kColor, {0, 0, 200}, {0, 0, 0}};
    const Px belowThenAbove{191, 64, 0, 255};  // red, then (0, 64, 0, 64) over it
    const Px backgroundThenAbove{0, 64, 149, 255};
    const Px belowOnly{255, 0, 0, 255};
    struct Case {
        const char *name;
        int64_t failingRead;  // rows are read one by one: 20 below, then 20 above
        Px firstRows, lastRows;
    };
    const Case cases[] = {
        {"row 10 below", 11, belowThenAbove, backgroundThenAbove},
        {"row 10 above", 31, belowThenAbove, belowOnly},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options_.faults = {{HS_READ_PIXELS, c.failingRead}};
        StartWith(162, 20);  // an image of preview size: rows and columns map one to one
        session_->SetLayerBelow(Layer([](int, int) { return Px{255, 0, 0, 255}; }));
        session_->SetLayerAbove(Layer([](int, int) { return Px{0, 64, 0, 64}; }));
        OpenRequesterWithPicture();
        RefreshPreview(record());
        ASSERT_NE(Picture(), nullptr);
        const ImageBuffer *p = Picture()->buffer();
        for (int y = 0; y < 20; ++y) {
            EXPECT_EQ(GetPx(p, 80, y), y < 10 ? c.firstRows : c.lastRows) << "row " << y;
        }
        EXPECT_EQ(session_->liveBuffers(), 0u);
    }
}

}  // namespace
}  // namespace vitrelle::host
