// The parallel PNG writer's files, decoded by libpng, by libvips and by a second inflater.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/imageio/image_io.h"
#include "host/imageio/png_writer.h"

namespace vitrelle::host {
namespace {

// Straight pixels with smooth runs, edges and noise, so every filter gets chosen somewhere; grain
// is noise all over, which has nothing for deflate to match.
std::vector<uint8_t> Pixels(int32_t width, int32_t height, int channels, bool grain = false) {
    // The fixed seed makes the picture the same on every run, so a failing case can be repeated.
    // Smooth values wrap at 256: at x = 200, y = 0 the second channel is 400, stored as 144.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(channels));
    uint32_t noise = 12345;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
            // The generator steps once per pixel, in smooth rows too, so the noise at a position
            // depends only on its index and not on which rows are noisy.
            noise = noise * 1103515245u + 12345u;
            // Rows come in bands of seven with the third band noisy: rows 14 to 20, then 35 to 41.
            // An image of fewer than 15 rows is all smooth unless grain is set.
            const bool noisy = grain || (y / 7) % 3 == 2;
            for (int c = 0; c < channels; ++c) {
                p[c] = noisy ? uint8_t(noise >> (8 + 4 * c)) : uint8_t(x * (c + 1) + y * 3);
            }
        }
    }
    return pixels;
}

// libpng's choice for a row: the first of the five filters with the least sum of residuals taken
// as signed bytes.
int ExpectedFilter(const uint8_t *row, const uint8_t *above, size_t size, size_t step) {
    // Starting from the largest value lets filter 0 win the first comparison whatever its sum.
    uint64_t best = UINT64_MAX;
    int chosen = 0;
    for (int filter = 0; filter < 5; ++filter) {
        uint64_t sum = 0;
        for (size_t i = 0; i < size; ++i) {
            // Bytes left of the first pixel count as zero, and step is a whole pixel, so a channel
            // is predicted from the same channel of its neighbour.
            const int a = i >= step ? row[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // The sums are done in int, so a + b can't wrap before it is halved. The last entry is
            // Paeth, whose ties go to a, then b, then c: a = 10, b = 20, c = 15 gives p = 15 and
            // distances 5, 5, 0, so c is taken.
            const int predictions[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            // The difference is cut to a byte and then read as signed: 250 counts as -6 and adds
            // 6, while -128 adds 128 because the absolute value is taken as an int.
            sum += uint64_t(std::abs(int(int8_t(uint8_t(row[i] - predictions[filter])))));
        }
        // The comparison is strict so that a tie keeps the lower filter number; a row of zeros
        // under zeros gives 0.
        if (sum < best) {
            best = sum;
            chosen = filter;
        }
    }
    return chosen;
}

// Runs the writer from memory to memory. The sink only appends, so the file comes out right only
// if its pieces arrive in order. A failed encoding is recorded against the test, and whatever was
// written is still returned.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &pixels, int32_t width, int32_t height, int channels,
                            const PngWriteSettings &settings) {
    ImageRows rows;
    rows.width = width;
    rows.height = height;
    rows.channels = channels;
    // Hands over count tightly packed rows starting at first. It only reads the shared pixels and
    // writes only to out, so calls for different rows don't depend on their order.
    rows.fill = [&](int32_t first, int32_t count, uint8_t *out) {
        const size_t rowBytes = size_t(width) * size_t(channels);
        std::memcpy(out, pixels.data() + size_t(first) * rowBytes, size_t(count) * rowBytes);
    };
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(EncodePngRows(
        rows, ImageInfo{}, settings,
        [&file](const uint8_t *data, size_t size, std::string *) {
            file.insert(file.end(), data, data + size);
            return true;
        },
        &error))
        << error;
    return file;
}

std::vector<uint8_t> DecodeWithLibpng(const std::vector<uint8_t> &file, int channels) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    // libpng checks the version before anything else, and the other fields have to be zero when
    // reading starts.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        ADD_FAILURE() << image.message;
        return {};
    }
    // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A stride of 0 means rows without padding, the layout that Pixels makes. This call also
    // releases libpng's read state, whether it succeeds or not.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
    return pixels;
}

std::vector<uint8_t> DecodeWithVips(const std::vector<uint8_t> &file) {
    // libvips doesn't copy the buffer and decodes only when pixels are asked for, so file has to
    // stay alive until the image is released.
    VipsImage *image = vips_image_new_from_buffer(file.data(), file.size(), "", nullptr);
    if (image == nullptr) {
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
        return {};
    }
    size_t size = 0;
    // The bands are written as the file has them, with no format requested, so a wrong channel
    // count or depth shows up as a different length. The block belongs to the caller and is freed
    // with g_free.
    void *memory = vips_image_write_to_memory(image, &size);
    std::vector<uint8_t> pixels(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size);
    g_free(memory);
    g_object_unref(image);
    return pixels;
}

// The image data inflated by libdeflate from the IDAT chunks alone, which checks the Adler-32 too.
std::vector<uint8_t> InflateIdat(const std::vector<uint8_t> &file, size_t expected) {
    std::vector<uint8_t> stream;
    // Starts after the 8-byte signature. A chunk has 12 bytes besides its data: length, type and
    // CRC, four each. The empty IEND chunk is exactly 12 bytes, so it is still checked.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                                uint32_t(file[at + 2]) << 8 | file[at + 3];
        const uint32_t crc = uint32_t(file[at + 8 + length]) << 24 | uint32_t(file[at + 9 + length]) << 16 |
                             uint32_t(file[at + 10 + length]) << 8 | file[at + 11 + length];
        // The CRC covers the type and the data but not the length field, hence the start at 4 and
        // the size of length + 4.
        EXPECT_EQ(libdeflate_crc32(0, file.data() + at + 4, length + 4), crc);
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            // IDAT chunks may cut the zlib stream at any byte, so they are joined before
            // inflating.
            stream.insert(stream.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + length));
        }
        at += 12 + length;
    }
    // With a byte to spare, a stream that is one byte too long inflates and then fails the
    // caller's size check.
    std::vector<uint8_t> data(expected + 1);
    size_t actual = 0;
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    const libdeflate_result result =
        libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), data.data(), data.size(), &actual);
    libdeflate_free_decompressor(inflater);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    data.resize(actual);
    return data;
}

TEST(PngWriter, StripsJoinIntoOneStreamThatEveryDecoderReads) {
    std::string error;
    DecodeImage(nullptr, 0, "start", PixelLayout{}, &error);  // starts libvips for the second decoder
    struct Size {
        int32_t width, height;
        bool grain;
    };
    // The extremes matter here: a single row or a single pixel can't be divided into the 64 strips
    // asked for below, and 65535 rows of one pixel make the filter bytes a large part of the data.
    const Size sizes[] = {{1, 1, false},   {1, 65535, false}, {65535, 1, false},
                          {31, 17, false}, {257, 129, false}, {301, 97, true}};
    for (const Size size : sizes) {
        for (int channels : {3, 4}) {
            const std::vector<uint8_t> pixels = Pixels(size.width, size.height, channels, size.grain);
            for (int strips : {0, 1, 2, 7, 64}) {
                for (int level : {0, 1, 2, 6, 9}) {
                    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                                 std::to_string(channels) + " channels, " + std::to_string(strips) +
                                 " strips, level " + std::to_string(level));
                    PngWriteSettings settings;
                    settings.level = level;
                    settings.strips = strips;
                    const std::vector<uint8_t> file =
                        Encode(pixels, size.width, size.height, channels, settings);
                    EXPECT_EQ(DecodeWithLibpng(file, channels), pixels);
                    EXPECT_EQ(DecodeWithVips(file), pixels);
                    const size_t rowSize = size_t(size.width) * size_t(channels);
                    // Every row has one filter byte before its pixels: 31 x 17 with 3 channels
                    // gives 17 * (1 + 93) = 1598 bytes.
                    const size_t filteredSize = size_t(size.height) * (1 + rowSize);
                    const std::vector<uint8_t> data = InflateIdat(file, filteredSize);
                    // This has to stop the test, since the loop below indexes data by row.
                    ASSERT_EQ(data.size(), filteredSize);
                    const std::vector<uint8_t> zeros(rowSize, 0);
                    for (int32_t y = 0; y < size.height; ++y) {
                        const uint8_t filter = data[size_t(y) * (1 + rowSize)];
                        const uint8_t *row = pixels.data() + size_t(y) * rowSize;
                        // The expected filter doesn't depend on the strip count, so the first row
                        // of a strip must be judged against the last row of the strip before it.
                        // Only the first row of the image has zeros above it. Level 0 has to use
                        // filter 0 throughout.
                        const int expected = level == 0
                                                 ? 0
                                                 : ExpectedFilter(row, y == 0 ? zeros.data() : row - rowSize,
                                                                  rowSize, size_t(channels));
                        ASSERT_EQ(filter, expected) << "row " << y;
                    }
                }
            }
        }
    }
}

TEST(PngWriter, HigherLevelsMakeSmallerFilesAndASinkFailureStops) {
    const std::vector<uint8_t> pixels = Pixels(300, 200, 4);
    PngWriteSettings stored, fast, small;
    stored.level = 0;
    fast.level = 1;
    small.level = 9;
    const size_t storedSize = Encode(pixels, 300, 200, 4, stored).size();
    const size_t fastSize = Encode(pixels, 300, 200, 4, fast).size();
    // Stored data can't be smaller than the 240000 pixel bytes, as 200 filter bytes and the chunk
    // framing are added.
    EXPECT_GT(storedSize, pixels.size());
    EXPECT_LT(fastSize, storedSize);
    EXPECT_LE(Encode(pixels, 300, 200, 4, small).size(), fastSize);

    ImageRows rows;
    rows.width = 300;
    rows.height = 200;
    rows.fill = [&](int32_t first, int32_t count, uint8_t *out) {
        // A row is 300 * 4 = 1200 bytes. Channels isn't set here, so this relies on four being the
        // default.
        std::memcpy(out, pixels.data() + size_t(first) * 1200, size_t(count) * 1200);
    };
    int calls = 0;
    std::string error;
    EXPECT_FALSE(EncodePngRows(
        rows, ImageInfo{}, PngWriteSettings{1, 20},
        [&calls](const uint8_t *, size_t, std::string *message) {
            // Two pieces are accepted and the third is refused. The count of exactly 3 below shows
            // that the sink isn't called again after refusing, and its message has to reach the
            // caller unchanged.
            if (++calls < 3) return true;
            *message = "disk full";
            return false;
        },
        &error));
    EXPECT_EQ(error, "disk full");
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace vitrelle::host
