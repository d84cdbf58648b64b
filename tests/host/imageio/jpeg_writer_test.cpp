// The strip-parallel JPEG writer: any strip count decodes to the pixels of one plain libjpeg stream.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/imageio/image_io.h"
#include "host/imageio/jpeg_writer.h"

namespace vitrelle::host {
namespace {

// Checks that a JPEG encoded in strips decodes to exactly the same pixels as one encoded with a
// single strip. Encode feeds an in-memory RGB buffer to the writer through a row callback and
// gathers the output bytes; Decode turns them back into pixels with libvips. The test compares
// other strip counts and codings against the single-strip result, which is itself first held close
// to the input. Libvips must be started before the first Decode.
enum class Coding { kStandardTables, kOptimized, kProgressive };

std::vector<uint8_t> Encode(const std::vector<uint8_t> &rgb, int32_t width, int32_t height, int quality,
                            int strips, Coding coding = Coding::kStandardTables) {
    ImageRows rows;
    rows.width = width;
    rows.height = height;
    rows.channels = 3;
    // Rows are tightly packed, three bytes a pixel: at width 17, row 8 starts at byte 8 * 17 * 3 =
    // 408.
    rows.fill = [&](int32_t first, int32_t count, uint8_t *out) {
        std::memcpy(out, rgb.data() + size_t(first) * size_t(width) * 3, size_t(count) * size_t(width) * 3);
    };
    JpegWriteSettings settings;
    settings.quality = quality;
    settings.strips = strips;
    settings.optimize = coding == Coding::kOptimized;
    settings.progressive = coding == Coding::kProgressive;
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(EncodeJpegRows(
        rows, ImageInfo{}, settings,
        [&file](const uint8_t *data, size_t size, std::string *) {
            // Appends, so the file is right however many pieces it arrives in, as long as they
            // come in order.
            file.insert(file.end(), data, data + size);
            return true;
        },
        &error))
        << error;
    return file;
}

// libjpeg through libvips, refusing any warning (a missing restart marker is one).
std::vector<uint8_t> Decode(const std::vector<uint8_t> &file, int32_t width, int32_t height) {
    // Libvips reads from the caller's bytes without copying them, so file must outlive image.
    VipsImage *image =
        vips_image_new_from_buffer(file.data(), file.size(), "", "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    if (image == nullptr) {
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
        return {};
    }
    EXPECT_EQ(image->Xsize, width);
    EXPECT_EQ(image->Ysize, height);
    size_t size = 0;
    // Pixels are decoded on demand, so damage in the scan data may only show up here, not at the
    // open above.
    void *memory = vips_image_write_to_memory(image, &size);
    if (memory == nullptr) ADD_FAILURE() << vips_error_buffer();
    std::vector<uint8_t> pixels(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size);
    g_free(memory);
    g_object_unref(image);
    return pixels;
}

TEST(JpegWriter, AnyStripCountDecodesToThePixelsOfOneStream) {
    std::string error;
    DecodeImage(nullptr, 0, "start", PixelLayout{}, &error);  // starts libvips
    struct Size {
        int32_t width, height;
    };
    // Widths and heights such as 17, 9, 33 and 47 leave partly filled 8-pixel blocks at the edges.
    for (const Size size : {Size{1, 1}, Size{17, 9}, Size{33, 47}, Size{300, 70}, Size{8, 200}}) {
        std::vector<uint8_t> rgb(size_t(size.width) * size_t(size.height) * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7) ^ (i / 97) * 13);
        for (int quality : {50, 90, 100}) {
            const std::vector<uint8_t> single =
                Decode(Encode(rgb, size.width, size.height, quality, 1), size.width, size.height);
            // Stops the test on a failed decode, since the loop below indexes single by rgb's
            // size.
            ASSERT_EQ(single.size(), rgb.size());
            // Near the input: the encoder was handed the right rows.
            long total = 0;
            for (size_t i = 0; i < rgb.size(); ++i) total += std::abs(int(single[i]) - int(rgb[i]));
            // Mean error per sample: 17 x 9 has 459 samples, so at quality 50 the total must stay
            // below 18360.
            EXPECT_LT(double(total) / double(rgb.size()), quality == 50 ? 40.0 : 20.0);
            // 40 strips exceed the row count of the 1 x 1 and 17 x 9 images.
            for (int strips : {0, 2, 3, 9, 40}) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", quality " +
                             std::to_string(quality) + ", " + std::to_string(strips) + " strips");
                EXPECT_EQ(
                    Decode(Encode(rgb, size.width, size.height, quality, strips), size.width, size.height),
                    single);
            }
            // Recoding is lossless: tables made for the image, or progressive scans, give the same pixels.
            for (const Coding coding : {Coding::kOptimized, Coding::kProgressive}) {
                EXPECT_EQ(
                    Decode(Encode(rgb, size.width, size.height, quality, 3, coding), size.width, size.height),
                    single);
            }
            // Leaves out 1 x 1 and 17 x 9 (153 pixels); 33 x 47, with 1551, is compared.
            if (size.width * size.height >= 1000) {
                EXPECT_LT(Encode(rgb, size.width, size.height, quality, 0, Coding::kOptimized).size(),
                          Encode(rgb, size.width, size.height, quality, 0).size());
            }
        }
    }
}

}  // namespace
}  // namespace vitrelle::host
