// A C++ program of the engine's users: rows shared out over threads by its
// own dispatcher give the pixels of a render on one thread.
#include <vitrelle/mirror.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The same image is rendered twice, first without this dispatcher and then with it, and the two
// results must be equal byte for byte. Row ranges include both ends: rows 0 to 199 split into 0 to
// 99 on the new thread and 100 to 199 on the calling one. The join must come before the return, as
// the render's result is read once the call is over.
void TwoThreads(VitrelleMirrorRows rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *) {
    const int32_t middle = firstRow + (lastRow - firstRow) / 2;
    std::thread other(rows, firstRow, middle, rowsUser);
    rows(middle + 1, lastRow, rowsUser);
    other.join();
}

}  // namespace

int main() {
    const int32_t width = 300;
    const int32_t height = 200;
    std::vector<uint8_t> source(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < source.size(); i += 4) {
        // BGRA, premultiplied: colour never above alpha.
        const uint8_t alpha = static_cast<uint8_t>(128 + i % 128);
        source[i] = static_cast<uint8_t>(i * 7 % (alpha + 1u));
        source[i + 1] = static_cast<uint8_t>(i * 13 % (alpha + 1u));
        source[i + 2] = static_cast<uint8_t>(i * 3 % (alpha + 1u));
        source[i + 3] = alpha;
    }
    std::vector<uint8_t> single(source.size());
    std::vector<uint8_t> shared(source.size());
    VitrelleMirrorImage src = {source.data(), width, height, 0, 2, 1, 0, 3};
    VitrelleMirrorImage one = src;
    one.pixels = single.data();
    VitrelleMirrorImage two = src;
    two.pixels = shared.data();

    VitrelleMirrorSettings settings;
    VitrelleMirrorDefaults(&settings, width, height);
    settings.pivotX = -10.0;
    settings.pivotY = -10.0;
    // The pivot lies outside the image and the angle is beyond two full turns (2 * 360 + 355), yet
    // the line must still cross the image for the expected status.
    settings.angle = 1075.0;
    const int a = VitrelleMirrorRender(&src, &one, &settings, nullptr);
    settings.dispatch = TwoThreads;
    const int b = VitrelleMirrorRender(&src, &two, &settings, nullptr);
    // The last comparison rules out two equal results that are mere copies of the source.
    const bool ok = a == VITRELLE_MIRROR_RENDERED && b == a && single == shared && single != source;
    std::printf("%s: %s\n", ok ? "ok" : "failed", VitrelleMirrorStatusText(b));
    return ok ? 0 : 1;
}
