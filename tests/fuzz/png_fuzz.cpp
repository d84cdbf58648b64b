// The host's image reading, fed PNG-like bytes: what it accepts must survive the parallel PNG
// writer and reading back with the very same premultiplied pixels.
#include <zlib.h>

#include <cstring>

#include "host/imageio/image_io.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vitrelle;

#ifdef VITRELLE_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

// The reader checks each chunk's CRC before anything else, so a plain mutation
// rarely gets further: mend the signature (mostly) and every CRC after mutating.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (size < 8) return size;
    if (seed % 16 != 0) std::memcpy(data, kSignature, 8);
    auto word = [data](size_t at) {
        return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
               data[at + 3];
    };
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = word(at);
        if (length > size - at - 12) break;
        const uint32_t crc = uint32_t(crc32(0, data + at + 4, uInt(length) + 4));
        for (int i = 0; i < 4; ++i) data[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return size;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const host::PixelLayout layout =
        size > 0 && (data[size - 1] & 1) ? host::PixelLayout{2, 1, 0, 3} : host::PixelLayout{0, 1, 2, 3};
    std::string error;
    auto image = host::DecodeImage(data, size, "input.png", layout, &error);
    if (!image) {
        fuzz::Check(!error.empty() && error.find('\n') == std::string::npos,
                    "a refusal without a one-line reason");
        return 0;
    }
    fuzz::Check(image->width() > 0 && image->height() > 0 && image->width() <= host::kMaxImageSide &&
                    image->height() <= host::kMaxImageSide,
                "an image outside the size limits");
    auto encoded = host::EncodePng(*image, &error);
    fuzz::Check(encoded.has_value(), "an image read could not be written");
    auto again = host::DecodeImage(encoded->data(), encoded->size(), "again.png", layout, &error);
    fuzz::Check(again && again->width() == image->width() && again->height() == image->height(),
                "a written image did not read back");
    fuzz::Check(
        std::memcmp(again->pixels(), image->pixels(), size_t(image->width()) * image->height() * 4) == 0,
        "pixels changed through writing and reading back");
    return 0;
}
