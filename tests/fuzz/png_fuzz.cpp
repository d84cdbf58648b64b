// The host's PNG reading: any bytes; what it accepts must survive writing and
// reading back with the very same premultiplied pixels.
#include <cstring>

#include "host/png_io.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vitrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const host::PixelLayout layout = size > 0 && (data[size - 1] & 1) ? host::PixelLayout{2, 1, 0, 3}
                                                                        : host::PixelLayout{0, 1, 2, 3};
    std::string error;
    auto image = host::DecodePng(data, size, "input.png", layout, &error);
    if (!image) {
        fuzz::Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal without a one-line reason");
        return 0;
    }
    fuzz::Check(image->width() > 0 && image->height() > 0 && image->width() <= host::kMaxImageSide &&
                    image->height() <= host::kMaxImageSide,
                "an image outside the size limits");
    auto encoded = host::EncodePng(*image, &error);
    fuzz::Check(encoded.has_value(), "an image read could not be written");
    auto again = host::DecodePng(encoded->data(), encoded->size(), "again.png", layout, &error);
    fuzz::Check(again && again->width() == image->width() && again->height() == image->height(),
                "a written image did not read back");
    fuzz::Check(std::memcmp(again->pixels(), image->pixels(), size_t(image->width()) * image->height() * 4) == 0,
                "pixels changed through writing and reading back");
    return 0;
}
