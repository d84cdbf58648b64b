// The mirror engine on any doubles for pivot, angle and fade, on small images
// of any size from 0 x 0, with guard bytes around source and destination; and
// the same values through the field texts and the guide lines.
#include <cmath>
#include <cstring>
#include <random>

#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "plugin/render_mirror.h"
#include "requester/field_text.h"
#include "requester/guide_lines.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/mirror/engine_test_support.h"

using namespace vitrelle;

namespace {

bool Premultiplied(const TestImage &image) {
    for (int32_t y = 0; y < image.buffer.height; ++y) {
        for (int32_t x = 0; x < image.buffer.width; ++x) {
            const Pixel p = GetPixel(image, x, y);
            if (p.c0 > p.alpha || p.c1 > p.alpha || p.c2 > p.alpha) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    const uint8_t shape = in.Byte();
    // Mostly tiny images, now and then a larger one.
    const int32_t limit = (shape & 0x80) ? 97 : 13;
    const int32_t width = int32_t(in.Below(limit));
    const int32_t height = int32_t(in.Below(limit));
    const ChannelLayout layouts[] = {kLayoutRGBA, kLayoutBGRA, kLayoutARGB, {3, 0, 1, 2}};
    const ChannelLayout layout = layouts[shape & 3];
    const double pivotX = in.Number();
    const double pivotY = in.Number();
    const double angle = in.Number();
    const double fade = in.Number();

    TestHost host;
    // Hosts before 6 have no row loop: the plug-in calls its rows itself.
    InitHost(&host, (shape & 4) ? 5 : 6, 0);
    host.shareRows = int32_t(in.Below(9));
    host.lastShareFirst = (shape & 8) != 0;
    host.record.imageWidth = width;
    host.record.imageHeight = height;

    TestImage source = MakeImage(width, height, layout);
    std::mt19937 random(in.Raw<uint32_t>());
    FillRandomPremultiplied(&source, &random);
    TestImage dest = CopyImage(source);
    const TestImage original = CopyImage(source);

    MirrorSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.pivotX = pivotX;
    settings.pivotY = pivotY;
    settings.angle = angle;
    settings.fade = fade;
    host.record.pluginData = &settings;
    fuzz::ResetModule();
    RenderMirror(&host.record, &source.buffer, &dest.buffer, &settings, pivotX, pivotY, angle);
    fuzz::Check(GuardsIntact(source) && GuardsIntact(dest), "a write outside the image");
    fuzz::Check(SamePixels(source, original), "the source changed");
    fuzz::Check(Premultiplied(dest), "a colour above its alpha");

    // Guide lines and field texts of the same values: drawn, then erased.
    DrawGuideLines(&host.record);
    DrawGuideLines(&host.record);
    char text[FIELD_TEXT_SIZE + 8];
    std::memset(text, 0x5A, sizeof(text));
    for (double value : {pivotX, pivotY, angle, fade * 100}) {
        FormatFieldValue(text, value);
        fuzz::Check(std::memchr(text, '\0', FIELD_TEXT_SIZE) != nullptr,
                    "a field text without its terminator");
        fuzz::Check(text[FIELD_TEXT_SIZE] == 0x5A, "a field text overran its buffer");
    }
    return 0;
}
