// The host's JPEG path, fed JPEG-like bytes: what libjpeg decodes into the host's byte order must
// survive the strip-parallel JPEG writer and read back at the same size, opaque.
#include <cstring>
#include <vector>

#include "host/imageio/image_io.h"
#include "host/imageio/jpeg_writer.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vitrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const host::PixelLayout layouts[] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 0, 2, 1}};
    // The settings come from the end of the input: the last byte picks the layout, the one before
    // it the quality, the third from last the strips. The decoder still gets the whole input,
    // these bytes included.
    const host::PixelLayout layout = layouts[size > 0 ? data[size - 1] % 4 : 0];
    std::string error;
    auto image = host::DecodeImage(data, size, "input.jpg", layout, &error);
    if (!image) {
        fuzz::Check(!error.empty() && error.find('\n') == std::string::npos,
                    "a refusal without a one-line reason");
        return 0;
    }
    fuzz::Check(image->width() > 0 && image->height() > 0 && image->width() <= host::kMaxImageSide &&
                    image->height() <= host::kMaxImageSide,
                "an image outside the size limits");
    host::ImageRows rows;
    rows.width = image->width();
    rows.height = image->height();
    rows.channels = 3;
    // The lambda holds references to image, rows and layout, so all three must stay alive until
    // EncodeJpegRows returns.
    rows.fill = [&](int32_t first, int32_t count, uint8_t *out) {
        for (int32_t y = first; y < first + count; ++y) {
            for (int32_t x = 0; x < rows.width; ++x) {
                const uint8_t *p = image->PixelAt(x, y);
                // The output begins at row first, not at row 0: with width 10, first 8, y 9 and x
                // 2 the offset is (1 * 10 + 2) * 3 = 36.
                uint8_t *o = out + (size_t(y - first) * size_t(rows.width) + size_t(x)) * 3;
                o[0] = p[layout.channel0];
                o[1] = p[layout.channel1];
                o[2] = p[layout.channel2];
            }
        }
    };
    host::JpegWriteSettings settings;
    // Keeps the quality in 1..100: a byte of 250 gives 1 + 50 = 51.
    settings.quality = size > 1 ? 1 + data[size - 2] % 100 : 90;
    settings.strips = size > 2 ? data[size - 3] % 8 : 0;
    std::vector<uint8_t> file;
    const bool written = host::EncodeJpegRows(
        rows, host::ImageInfo{}, settings,
        [&file](const uint8_t *bytes, size_t n, std::string *) {
            // Pieces are appended in the order they arrive, and the sink never reports a failure
            // itself.
            file.insert(file.end(), bytes, bytes + n);
            return true;
        },
        &error);
    fuzz::Check(written, "an image read could not be written");
    auto again = host::DecodeImage(file.data(), file.size(), "again.jpg", layout, &error);
    // Only the size is compared, since JPEG is lossy and pixel values may shift. A null result
    // aborts here, so the loop below can use the image.
    fuzz::Check(again && again->width() == image->width() && again->height() == image->height(),
                "a written JPEG did not read back at its size");
    for (int32_t y = 0; y < again->height(); ++y) {
        for (int32_t x = 0; x < again->width(); ++x) {
            // JPEG stores no alpha, so the decoder has to fill in 255 at the layout's alpha
            // position.
            fuzz::Check(again->PixelAt(x, y)[layout.alpha] == 255, "a JPEG read back with transparency");
        }
    }
    return 0;
}
