// Image files in and out: every kind of PNG, the other formats, 16-bit input, metadata.
#include <gtest/gtest.h>
#include <png.h>
#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/base/input_file.h"
#include "host/imageio/image_io.h"
#include "tests/common/test_directory.h"
#include "tests/host/imageio/test_profiles.h"

namespace vitrelle::host {
namespace {

// A PNG written with libpng's own writer, as other programs write them.
struct PngSpec {
    uint32_t width = 5;
    uint32_t height = 3;
    int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
    // Called once the header is set and before it is written out, so what it sets lands ahead of
    // the image data. An empty function is skipped.
    std::function<void(png_structp, png_infop)> chunks;  // before the image data
    std::function<void(png_structp, png_infop)> after;   // after it
    // Must hold height rows of the length libpng computes from the header, each rounded up to
    // whole bytes.
    std::vector<uint8_t> samples;                        // packed rows as PNG stores them, big-endian
};

std::string WritePngWithLibpng(const PngSpec &spec) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, where setjmp then returns non-zero. It has to be
    // in place before the calls below, because no error handler of our own was given.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    // The string's address travels as libpng's I/O pointer and the callback appends to it, so the
    // file is built in memory. Memory needs no flush function.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<char *>(data), size);
        },
        nullptr);
    // Comes first: the row length and the chunks set below depend on the size, depth and colour
    // type given here.
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (spec.chunks) spec.chunks(png, info);
    png_write_info(png, info);
    // A row is rounded up to whole bytes: 13 pixels of 2 bits are 26 bits, so 4 bytes. Samples
    // rounds in the same way, which keeps the row pointers in step with its buffer.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(spec.height);
    for (uint32_t y = 0; y < spec.height; ++y)
        rows[y] = const_cast<png_bytep>(spec.samples.data() + y * rowBytes);
    // Makes all the passes of an interlaced image itself, so both kinds take the same plain row
    // pointers.
    png_write_image(png, rows.data());
    // Whatever is set here is written by png_write_end, and so follows the image data in the file.
    if (spec.after) spec.after(png, info);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// What the host read before this reader: libpng's simplified reader to RGBA, premultiplied.
std::vector<uint8_t> ReadWithSimplifiedLibpng(const std::string &bytes, PixelLayout layout) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    // The simplified reader wants a zeroed struct with its version filled in before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << image.message;
    // The first call has put the file's own format here. Replacing it asks for 8-bit RGBA whatever
    // the file holds, and PNG_IMAGE_SIZE then counts four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << image.message;
    auto host = HostImage::Create(int32_t(image.width), int32_t(image.height), layout);
    // Puts the straight RGBA values into the layout's channel order and premultiplies them, the
    // form in which DecodeImage returns its pixels.
    Premultiply(rgba.data(), host.get());
    return std::vector<uint8_t>(host->pixels(), host->pixels() + host->byteCount());
}

// A failed decode is recorded here with its error and comes back as null, so callers assert on the
// result before they use it.
std::unique_ptr<HostImage> Decode(const std::string &bytes, ImageInfo *info = nullptr,
                                  PixelLayout layout = PixelLayout{}) {
    std::string error;
    auto image = DecodeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), "test", layout,
                             &error, info);
    EXPECT_TRUE(image) << error;
    return image;
}

// Copies the whole buffer, so that one comparison covers every channel of every pixel.
std::vector<uint8_t> PixelsOf(const HostImage &image) {
    return std::vector<uint8_t>(image.pixels(), image.pixels() + image.byteCount());
}

// Samples that exercise every value of a row, for a spec's bit depth and channel count.
std::vector<uint8_t> Samples(const PngSpec &spec, int channels) {
    // Counted in bits, as several pixels can share a byte: 13 one-channel pixels of 2 bits need 26
    // bits, rounded up to 4 bytes, and 11 such rows make 44.
    const size_t bitsPerRow = size_t(spec.width) * size_t(channels) * size_t(spec.bitDepth);
    std::vector<uint8_t> samples(((bitsPerRow + 7) / 8) * spec.height);
    // The sum wraps at 256. The first three bytes are 5, 42 and 79, which the transparent colour
    // in the first test relies on.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 37 + (i >> 3) * 11 + 5);
    return samples;
}

TEST(ImageRead, EightBitPngsOfEveryKindReadAsBefore) {
    struct Kind {
        const char *name;
        int colourType;
        int bitDepth;
        int channels;
        bool interlaced;
        bool transparency;
    };
    const Kind kinds[] = {
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false, false},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 3, false, false},
        {"RGB with tRNS", PNG_COLOR_TYPE_RGB, 8, 3, false, true},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, 1, false, false},
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, 1, false, false},
        {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, 1, false, false},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, 1, false, false},
        {"grey with tRNS", PNG_COLOR_TYPE_GRAY, 8, 1, false, true},
        {"grey + alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false, false},
        {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, 1, false, false},
        {"palette 2-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 2, 1, false, true},
        {"palette 4-bit interlaced", PNG_COLOR_TYPE_PALETTE, 4, 1, true, false},
        {"RGBA interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, true, false},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        PngSpec spec;
        spec.width = 13;
        spec.height = 11;
        spec.colourType = kind.colourType;
        spec.bitDepth = kind.bitDepth;
        spec.interlaced = kind.interlaced;
        spec.samples = Samples(spec, kind.channels);
        // The number of indices a sample of this depth can hold: 4 for 2 bits, 16 for 4 bits, 256
        // for 8 bits.
        const int entries = 1 << kind.bitDepth;
        if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
            // Every index the samples can hold must be in the palette.
            for (uint8_t &s : spec.samples) s = kind.bitDepth == 8 ? uint8_t(s % 200) : s;
        }
        spec.chunks = [&kind, entries](png_structp png, png_infop info) {
            if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
                // At 8 bits the palette stops at 200 colours, and the samples were taken modulo
                // 200 to match. At lower depths it covers all possible indices, so the packed
                // bytes can stay as they are.
                std::vector<png_color> palette(size_t(std::min(entries, 200)));
                for (size_t i = 0; i < palette.size(); ++i) {
                    palette[i] = {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13)};
                }
                png_set_PLTE(png, info, palette.data(), int(palette.size()));
                if (kind.transparency) {
                    // Gives alpha to the first three entries only; PNG treats palette entries
                    // beyond the tRNS list as opaque, so index 3 of the 2-bit palette must come
                    // back with 255.
                    const png_byte alpha[3] = {0, 90, 200};
                    png_set_tRNS(png, info, alpha, 3, nullptr);
                }
            } else if (kind.transparency) {
                png_color_16 colour{};
                // Chosen to hit: the samples begin 5, 42, 79, so the first RGB pixel, or the first
                // grey one, is exactly the transparent colour and must come back clear.
                colour.gray = 5;
                colour.red = 5;
                colour.green = 42;
                colour.blue = 79;
                png_set_tRNS(png, info, nullptr, 0, &colour);
            }
        };
        const std::string bytes = WritePngWithLibpng(spec);
        // Two channel orders, so that an offset fixed in the reader and not taken from the layout
        // shows up as a difference.
        for (PixelLayout layout : {PixelLayout{0, 1, 2, 3}, PixelLayout{1, 2, 3, 0}}) {
            auto image = Decode(bytes, nullptr, layout);
            ASSERT_TRUE(image);
            EXPECT_EQ(PixelsOf(*image), ReadWithSimplifiedLibpng(bytes, layout));
        }
    }
}

// A picture with every alpha from clear to opaque and colours that round differently.
std::unique_ptr<HostImage> TestPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = uint8_t(x * 5 + y);
            p[1] = uint8_t(y * 9);
            p[2] = uint8_t((x * y) ^ 0x5a);
            // The left half is opaque and the right half runs through wrapped alphas. At width 67,
            // columns 0 to 32 have 255; in row 0, column 34 has 34 * 31 = 1054, which wraps to 30.
            p[3] = uint8_t(x < width / 2 ? 255 : (x * 31 + y * 17));
        }
    }
    auto image = HostImage::Create(width, height, PixelLayout{});
    // From here on the picture is premultiplied, so colours under a low alpha have lost precision.
    // Tests that need straight values take them back out of the image, not from the formula above.
    Premultiply(rgba.data(), image.get());
    return image;
}

class ImageFiles : public ::testing::Test {
  protected:
    void SetUp() override { directory_ = FreshTestDirectory("vitrelle-test-"); }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string Path(const std::string &name) const { return (directory_ / name).string(); }
    // Reports a failed read and returns null, so tests that go on to use the pixels assert on the
    // result.
    std::unique_ptr<HostImage> Read(const std::string &path, ImageInfo *info = nullptr) {
        std::string error;
        auto image = ReadImage(path, PixelLayout{}, &error, info);
        EXPECT_TRUE(image) << error;
        return image;
    }
    void Write(const std::string &path, const HostImage &image, const ImageInfo *info = nullptr,
               ImageWriteSettings settings = {}) {
        std::string error;
        EXPECT_TRUE(WriteImage(path, image, &error, info, settings)) << error;
    }
    void WriteBytes(const std::string &path, const std::string &bytes) {
        // The stream closes at the end of the statement, so the file is complete when the next
        // line reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::filesystem::path directory_;
};

TEST_F(ImageFiles, TheSamePictureInEveryLosslessFormatGivesTheSamePixels) {
    auto picture = TestPicture(67, 41);
    // 16-bit: each 8-bit value v stored as v * 257, which reduces to v again.
    std::vector<uint8_t> straight(size_t(67) * 41 * 4);
    // The 16-bit file is built from the picture's own unpremultiplied values. Premultiplying them
    // again on reading must give back the very bytes the picture holds.
    Unpremultiply(*picture, straight.data());
    PngSpec spec;
    spec.width = 67;
    spec.height = 41;
    spec.bitDepth = 16;
    // Writing the byte twice is the big-endian form of v * 257: 128 becomes 0x8080, which is
    // 32896. The spec's default colour type already has the four channels.
    for (uint8_t v : straight) spec.samples.insert(spec.samples.end(), {v, v});
    WriteBytes(Path("sixteen.png"), WritePngWithLibpng(spec));
    for (const char *name : {"picture.png", "picture.tif", "picture.webp"}) Write(Path(name), *picture);
    for (const char *name : {"picture.png", "sixteen.png", "picture.tif", "picture.webp"}) {
        SCOPED_TRACE(name);
        auto read = Read(Path(name));
        ASSERT_TRUE(read);
        // Compares byte for byte, so the writer's default settings must be lossless for each of
        // these formats, WebP included.
        EXPECT_EQ(PixelsOf(*read), PixelsOf(*picture));
        // The header alone gives the size the pixels have.
        EXPECT_EQ(ReadImageSize(Path(name)), std::make_pair(read->width(), read->height()));
    }
}

TEST_F(ImageFiles, JpegIsReadAndWrittenAtTheQualityAsked) {
    auto picture = TestPicture(48, 32);
    ImageWriteSettings low, high;
    low.quality = 20;
    high.quality = 98;
    Write(Path("low.jpg"), *picture, nullptr, low);
    Write(Path("high.jpeg"), *picture, nullptr, high);
    // The same picture at two qualities: only a setting that reaches the encoder makes the files
    // differ in size.
    EXPECT_LT(std::filesystem::file_size(Path("low.jpg")), std::filesystem::file_size(Path("high.jpeg")));
    ImageInfo info;
    auto read = Read(Path("high.jpeg"), &info);
    ASSERT_TRUE(read);
    EXPECT_EQ(info.format, "jpeg");
    EXPECT_EQ(read->width(), 48);
    // JPEG holds no alpha: what comes back is opaque, near the straight colours of the opaque half.
    std::vector<uint8_t> straight(read->byteCount());
    Unpremultiply(*picture, straight.data());
    int far = 0;
    for (size_t i = 0; i < read->byteCount(); i += 4) {
        EXPECT_EQ(read->pixels()[i + 3], 255);
        // Only the left 24 of 48 columns are opaque. In the other half the JPEG holds colours
        // without their alpha, which cannot be set against the straight ones.
        if (size_t(i / 4) % 48 < 24) {
            for (int c = 0; c < 3; ++c)
                far += std::abs(int(read->pixels()[i + size_t(c)]) - straight[i + size_t(c)]) > 24;
        }
    }
    // The opaque half has 24 * 32 pixels of three colours, 2,304 values. Lossy coding may put
    // fewer than 20 of them more than 24 steps away.
    EXPECT_LT(far, 20);
}

// 16-bit grey 0x8080 (and 0x1234) under each colour chunk: the 8-bit value is the nearest in the
// file's own encoding, and the chunk is written again instead of being applied to the pixels.
TEST_F(ImageFiles, SixteenBitReducesInItsOwnEncodingAndKeepsItsColourChunk) {
    const std::string icc = SrgbProfile();

    struct Case {
        const char *name;
        // Sets the chunk in the source file; the check below sees what was read from the file the
        // host wrote out of it, so it covers both reading and writing.
        std::function<void(png_structp, png_infop)> chunk;
        std::function<void(const ImageInfo &)> check;
    };
    const Case cases[] = {
        {"no chunk", nullptr,
         [](const ImageInfo &i) { EXPECT_FALSE(i.gamma || i.srgbIntent || !i.icc.empty()); }},
        {"gAMA 0.45455", [](png_structp p, png_infop n) { png_set_gAMA_fixed(p, n, 45455); },
         [](const ImageInfo &i) { EXPECT_EQ(i.gamma.value_or(0), 45455u); }},
        {"gAMA 1.0", [](png_structp p, png_infop n) { png_set_gAMA_fixed(p, n, 100000); },
         [](const ImageInfo &i) { EXPECT_EQ(i.gamma.value_or(0), 100000u); }},
        {"sRGB", [](png_structp p, png_infop n) { png_set_sRGB(p, n, PNG_sRGB_INTENT_PERCEPTUAL); },
         [](const ImageInfo &i) {
             // 9 is no rendering intent, so a missing value cannot pass for the perceptual one,
             // which is 0.
             EXPECT_EQ(i.srgbIntent.value_or(9), 0);
             EXPECT_FALSE(i.gamma || i.chromaticities)
                 << "libpng's stand-ins for sRGB are not chunks of the file";
         }},
        {"iCCP",
         [&icc](png_structp p, png_infop n) {
             png_set_iCCP(p, n, "sRGB built-in", 0, reinterpret_cast<png_const_bytep>(icc.data()),
                          png_uint_32(icc.size()));
         },
         [&icc](const ImageInfo &i) { EXPECT_EQ(i.icc, icc); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PngSpec spec;
        spec.width = 2;
        spec.height = 1;
        spec.colourType = PNG_COLOR_TYPE_RGB;
        spec.bitDepth = 16;
        // For the first case this is a null function, which the writer skips, so that file has no
        // colour chunk at all.
        spec.chunks = c.chunk;
        // Two RGB pixels of 16 bits, high byte first: three times 0x8080, then 0x1234, 0x1234 and
        // 0xffff.
        spec.samples = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x12, 0x34, 0x12, 0x34, 0xff, 0xff};
        WriteBytes(Path("in.png"), WritePngWithLibpng(spec));
        ImageInfo info;
        auto image = Read(Path("in.png"), &info);
        ASSERT_TRUE(image);
        EXPECT_EQ(info.bitsPerChannel, 16);
        // 0x8080 / 257 is exactly 128, and 0x1234 / 257 = 4660 / 257 is about 18.1, so 18. All
        // cases share these values, so a gamma applied to the pixels would fail here.
        const std::vector<uint8_t> expected = {128, 128, 128, 255, 18, 18, 255, 255};
        EXPECT_EQ(PixelsOf(*image), expected);
        Write(Path("out.png"), *image, &info);
        ImageInfo again;
        auto back = Read(Path("out.png"), &again);
        ASSERT_TRUE(back);
        EXPECT_EQ(PixelsOf(*back), expected);
        // Looks at the metadata of the second read. The first read's values went through the
        // writer to get there.
        c.check(again);
        EXPECT_EQ(again.bitsPerChannel, 8);
    }
}

TEST_F(ImageFiles, EightBitPngWithAGammaChunkKeepsItsPixelsAndTheChunk) {
    PngSpec spec;
    spec.width = 1;
    spec.height = 1;
    spec.colourType = PNG_COLOR_TYPE_RGB;
    spec.chunks = [](png_structp p, png_infop n) { png_set_gAMA_fixed(p, n, 100000); };
    spec.samples = {64, 128, 192};
    WriteBytes(Path("linear.png"), WritePngWithLibpng(spec));
    ImageInfo info;
    auto image = Read(Path("linear.png"), &info);
    ASSERT_TRUE(image);
    // The values come back unchanged although the file declares a linear gamma: the chunk is
    // passed on as metadata and does not convert the pixels.
    EXPECT_EQ(PixelsOf(*image), (std::vector<uint8_t>{64, 128, 192, 255}));
    EXPECT_EQ(info.gamma.value_or(0), 100000u);
}

// The chunk types of a PNG file in order.
std::vector<std::string> ChunkTypes(const std::string &bytes) {
    std::vector<std::string> types;
    // Starts behind the 8-byte signature. A chunk without data still takes 12 bytes, so the loop
    // ends when fewer than that remain.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + at);
        const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        types.push_back(bytes.substr(at + 4, 4));
        // Length, type and checksum take 4 bytes each beside the data. An IHDR of 13 bytes moves
        // the position from 8 to 33.
        at += length + 12;
    }
    return types;
}

// Colour chunks beside a profile, the background, the time, and texts after the image data and
// beyond libpng's count of 1,000: all come through a PNG again.
TEST_F(ImageFiles, PngChunksBesideAProfileAndAfterTheImageDataAreKept) {
    const std::string icc = SrgbProfile();
    PngSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.colourType = PNG_COLOR_TYPE_RGB;
    spec.samples = Samples(spec, 3);
    spec.chunks = [&](png_structp p, png_infop n) {
        png_set_iCCP(p, n, "sRGB", 0, reinterpret_cast<png_const_bytep>(icc.data()), png_uint_32(icc.size()));
        png_set_gAMA_fixed(p, n, 45455);
        // White point, red, green and blue as x and y pairs, in units of 1/100000. The value at
        // index 2 is therefore red's x, 64000, which is checked after the round trip.
        png_set_cHRM_fixed(p, n, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        png_color_16 background{};
        background.red = 10;
        background.green = 20;
        background.blue = 30;
        png_set_bKGD(p, n, &background);
        png_time time{2024, 5, 17, 12, 30, 0};
        png_set_tIME(p, n, &time);
    };
    constexpr int kTexts = 1500;
    // Declared outside the callback, which runs only inside WritePngWithLibpng and takes pointers
    // into these strings. They have to stay alive and unmoved until that call.
    std::vector<std::string> keys, values;
    for (int i = 0; i < kTexts; ++i) {
        keys.push_back("Note " + std::to_string(i));
        values.push_back("text " + std::to_string(i));
    }
    spec.after = [&](png_structp p, png_infop n) {
        png_set_user_limits(p, 0x7fffffff, 0x7fffffff);
        std::vector<png_text> texts(kTexts);
        for (int i = 0; i < kTexts; ++i) {
            // Alternates plain and compressed texts, 750 of each, so the reader has to take both
            // kinds past the count of 1,000.
            texts[size_t(i)].compression = i % 2 == 0 ? PNG_TEXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_zTXt;
            texts[size_t(i)].key = keys[size_t(i)].data();
            texts[size_t(i)].text = values[size_t(i)].data();
        }
        png_set_text(p, n, texts.data(), kTexts);
    };
    WriteBytes(Path("chunks.png"), WritePngWithLibpng(spec));
    ImageInfo info;
    auto image = Read(Path("chunks.png"), &info);
    ASSERT_TRUE(image);
    EXPECT_EQ(info.icc, icc);
    EXPECT_EQ(info.texts.size(), size_t(kTexts));
    Write(Path("chunks-out.png"), *image, &info);
    std::string bytes;
    std::string error;
    ASSERT_TRUE(ReadInputFile(Path("chunks-out.png"), &bytes, &error)) << error;
    const std::vector<std::string> types = ChunkTypes(bytes);
    // Exactly once each: a chunk that is lost counts 0, and one written from two sources counts 2.
    for (const char *type : {"iCCP", "gAMA", "cHRM", "bKGD", "tIME"}) {
        EXPECT_EQ(std::count(types.begin(), types.end(), type), 1) << type;
    }
    // The source had 750 tEXt and 750 zTXt chunks; the host's file has all 1,500 as tEXt.
    EXPECT_EQ(std::count(types.begin(), types.end(), "tEXt"), kTexts);
    ImageInfo back;
    ASSERT_TRUE(Read(Path("chunks-out.png"), &back));
    EXPECT_EQ(back.gamma.value_or(0), 45455u);
    ASSERT_TRUE(back.chromaticities.has_value());
    EXPECT_EQ((*back.chromaticities)[2], 64000u);
    EXPECT_EQ(back.background, (std::array<uint8_t, 3>{10, 20, 30}));
    // Compares the two reads with each other; the count of tIME above already shows that the
    // written file has a time at all.
    EXPECT_EQ(back.time, info.time);
    ASSERT_EQ(back.texts.size(), size_t(kTexts));
    // The last text read is still the last one written, "text 1499", so the order has survived as
    // well as the number.
    EXPECT_EQ(back.texts.back().second, values.back());
}

// Metadata each output format holds comes back from it; the PNG keeps all of it.
TEST_F(ImageFiles, MetadataSurvivesEachFormatThatHoldsIt) {
    const std::string icc = SrgbProfile();

    ImageInfo info;
    info.icc = icc;
    // Kept in pixels per millimetre: 300 per inch is about 11.81. The two directions differ, so a
    // swap of them would be noticed.
    info.resolution = std::make_pair(300 / 25.4, 150 / 25.4);
    info.texts = {{"Description", "a mirrored test picture"},
                  {"Author", "Vitrelle tests"},
                  {"Title", "caf\xc3\xa9 \xe2\x80\x94 UTF-8"}};
    info.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    auto picture = TestPicture(16, 8);

    struct Format {
        const char *name;
        // False means only that the value is not checked for this format, not that it must be
        // missing.
        bool resolution;
        std::vector<std::string> texts;  // keys that come back
        bool xmp;
    };
    const Format formats[] = {
        {"out.png", true, {"Description", "Author", "Title"}, true},
        {"out.tif", true, {"Description"}, true},
        {"out.jpg", true, {}, true},
        {"out.webp", false, {}, true},
    };
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        Write(Path(format.name), *picture, &info);
        ImageInfo back;
        ASSERT_TRUE(Read(Path(format.name), &back));
        EXPECT_EQ(back.icc, icc);
        if (format.resolution) {
            ASSERT_TRUE(back.resolution.has_value());
            // PNG stores whole pixels per metre, so 300 per inch becomes 11811 and comes back as
            // about 299.9994. The tolerance allows for rounding of this kind.
            EXPECT_NEAR(back.resolution->first * 25.4, 300, 0.1);
            EXPECT_NEAR(back.resolution->second * 25.4, 150, 0.1);
        }
        for (const std::string &key : format.texts) {
            // Looked up by key on both sides, so a format may return its texts in another order or
            // add some of its own.
            const auto sent =
                std::find_if(info.texts.begin(), info.texts.end(), [&](auto &t) { return t.first == key; });
            const auto got =
                std::find_if(back.texts.begin(), back.texts.end(), [&](auto &t) { return t.first == key; });
            ASSERT_NE(got, back.texts.end()) << key;
            EXPECT_EQ(got->second, sent->second);
        }
        if (format.xmp) {
            // Looks only for the namespace, not for the exact packet, so a format may wrap or
            // rewrite the XML around it.
            EXPECT_NE(back.xmp.find("adobe:ns:meta/"), std::string::npos);
        }
        EXPECT_FALSE(back.srgbIntent.has_value()) << "nothing claims sRGB that was not";
    }
}

TEST_F(ImageFiles, ExifTravelsThroughPngAndJpeg) {
    // The smallest EXIF: a little-endian TIFF header and an IFD with one entry, Orientation = 6.
    const std::string exif("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    ImageInfo info;
    // The block is 8 bytes of header, 2 of entry count, 12 for the entry and 4 for the next
    // offset, 26 in all. The length is given outright because the literal contains zero bytes, at
    // which a plain C string would end.
    info.exif = exif;
    auto picture = TestPicture(8, 8);
    Write(Path("exif.png"), *picture, &info);
    ImageInfo png;
    ASSERT_TRUE(Read(Path("exif.png"), &png));
    EXPECT_EQ(png.exif, exif);
    // Writes with what was read from the PNG, not with the first info, so the block passes through
    // both formats in turn.
    Write(Path("exif.jpg"), *picture, &png);
    ImageInfo jpeg;
    ASSERT_TRUE(Read(Path("exif.jpg"), &jpeg));
    // libvips rewrites the block (sizes, resolution), but the orientation is the input's.
    ASSERT_GE(jpeg.exif.size(), 8u);
    // Either byte order is accepted: a little-endian block starts with II and a big-endian one
    // with MM.
    EXPECT_EQ(jpeg.exif.compare(0, 4, exif, 0, 4) == 0 || jpeg.exif.compare(0, 4, "MM\0*", 4) == 0, true);
    // Searches for the tag 0x0112 followed by the type 3, each with its bytes in the order that
    // the block's first letter declares.
    const auto orientation = jpeg.exif.find(jpeg.exif[0] == 'I' ? std::string("\x12\x01\x03\0", 4)
                                                                : std::string("\x01\x12\0\x03", 4));
    ASSERT_NE(orientation, std::string::npos);
    // In an entry the value follows 2 bytes of tag, 2 of type and 4 of count. The 6 is thus at
    // offset 8 when the low byte comes first and at 9 when it comes second.
    EXPECT_EQ(jpeg.exif[orientation + (jpeg.exif[0] == 'I' ? 8 : 9)], 6);
}

// Grey and colour JPEGs are decoded by libjpeg into the layout: the pixels libvips decodes.
TEST(ImageRead, JpegPixelsAreLibjpegsInEveryLayout) {
    std::string error;
    ASSERT_TRUE(EncodePng(*TestPicture(2, 2), &error));  // starts libvips
    for (int bands : {1, 3}) {
        std::vector<uint8_t> samples(size_t(37) * 21 * size_t(bands));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 11 + (i / 37) * 5);
        // libvips does not copy this memory, so the samples must outlive the image, which is
        // released once the JPEG has been made.
        VipsImage *image =
            vips_image_new_from_memory(samples.data(), samples.size(), 37, 21, bands, VIPS_FORMAT_UCHAR);
        void *jpeg = nullptr;
        size_t size = 0;
        ASSERT_EQ(vips_jpegsave_buffer(image, &jpeg, &size, "Q", 85, nullptr), 0) << vips_error_buffer();
        g_object_unref(image);
        // Decodes the finished JPEG again, because its lossy values differ from the samples and
        // only these can serve as the reference.
        VipsImage *decoded = vips_image_new_from_buffer(jpeg, size, "", nullptr);
        ASSERT_TRUE(decoded);
        size_t decodedSize = 0;
        void *reference = vips_image_write_to_memory(decoded, &decodedSize);
        g_object_unref(decoded);
        // Shows that the number of bands was kept, 777 bytes for grey and 2,331 for colour, as the
        // indexing below assumes.
        ASSERT_EQ(decodedSize, samples.size());
        for (PixelLayout layout : {PixelLayout{0, 1, 2, 3}, PixelLayout{2, 1, 0, 3}, PixelLayout{1, 2, 3, 0},
                                   PixelLayout{3, 0, 2, 1}}) {
            SCOPED_TRACE(std::to_string(bands) + " bands, alpha at " + std::to_string(layout.alpha));
            auto read = DecodeImage(static_cast<const uint8_t *>(jpeg), size, "test.jpg", layout, &error);
            ASSERT_TRUE(read) << error;
            for (size_t i = 0; i < size_t(37) * 21; ++i) {
                const uint8_t *want = static_cast<const uint8_t *>(reference) + i * size_t(bands);
                const uint8_t *got = read->pixels() + 4 * i;
                ASSERT_EQ(got[layout.channel0], want[0]) << i;
                // A grey pixel has one sample, so the second and third colour channels must repeat
                // it; reading further would take the neighbouring pixels' values.
                ASSERT_EQ(got[layout.channel1], want[bands == 3 ? 1 : 0]) << i;
                ASSERT_EQ(got[layout.channel2], want[bands == 3 ? 2 : 0]) << i;
                ASSERT_EQ(got[layout.alpha], 255) << i;
            }
        }
        // libvips allocated both buffers and handed them over, so they are freed here with GLib's
        // own function.
        g_free(reference);
        g_free(jpeg);
    }
}

TEST_F(ImageFiles, RefusalsNameTheFileOnOneLine) {
    WriteBytes(Path("text.png"), "plain text\n");
    // The bytes are a GIF's under a PNG's name, so the refusal has to come from the content.
    WriteBytes(Path("gif.png"), "GIF89a\x01\0\x01\0\0\0\0;");
    std::string bytes;
    auto picture = TestPicture(64, 64);
    Write(Path("good.png"), *picture);
    std::string error;
    // The good file's bytes serve twice: cut in half they make the truncated PNG, and their first
    // 33, the signature (8) and the IHDR chunk (25), begin the huge-chunk file.
    ASSERT_TRUE(ReadInputFile(Path("good.png"), &bytes, &error));
    WriteBytes(Path("truncated.png"), bytes.substr(0, bytes.size() / 2));
    // A text chunk that claims 1.7 GB in a file of a hundred bytes.
    WriteBytes(Path("huge-chunk.png"),
               bytes.substr(0, 33) + std::string("\x65\x73\x00\x01zTXtk\0\0x", 12) + std::string(64, 'x'));
    Write(Path("good.jpg"), *picture);
    // Replaces the PNG's bytes with the JPEG's, so the files derived from the PNG have to be
    // written before this.
    ASSERT_TRUE(ReadInputFile(Path("good.jpg"), &bytes, &error));
    WriteBytes(Path("truncated.jpg"), bytes.substr(0, bytes.size() / 2));
    for (const char *name :
         {"text.png", "gif.png", "truncated.png", "huge-chunk.png", "truncated.jpg", "missing.png"}) {
        SCOPED_TRACE(name);
        // Cleared for each name, so that the text checked below can only come from this read.
        error.clear();
        EXPECT_FALSE(ReadImage(Path(name), PixelLayout{}, &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // No size for what the reader would refuse as no image at all, nor for standard input, which the
    // header would use up; a truncated file's header still gives its size.
    for (const char *name : {"text.png", "gif.png", "missing.png"})
        EXPECT_FALSE(ReadImageSize(Path(name))) << name;
    EXPECT_FALSE(ReadImageSize("-"));
    EXPECT_EQ(ReadImageSize(Path("truncated.jpg")), std::make_pair(64, 64));
    // Brackets in a name are not read as load options.
    std::filesystem::copy_file(Path("good.jpg"), Path("good[shrink=2].jpg"));
    // Taken as an option, the shrink would halve the size to 32 by 32.
    EXPECT_EQ(ReadImageSize(Path("good[shrink=2].jpg")), std::make_pair(64, 64));
    // Refused from its chunk lengths, before a decoder allocates what the chunk claims.
    EXPECT_FALSE(ReadImage(Path("huge-chunk.png"), PixelLayout{}, &error));
    EXPECT_NE(error.find("a chunk runs past the end of the file"), std::string::npos) << error;
    EXPECT_FALSE(WriteImage(Path("out.bmp"), *picture, &error));
    EXPECT_NE(error.find(".png, .jpg"), std::string::npos) << error;
    // A name with an unsupported ending is refused without leaving an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(Path("out.bmp")));
    // Endings count in upper, lower and mixed case, and standard output, which has no ending, is
    // given a format too.
    for (const char *name : {"a.PNG", "b.Jpeg", "c.TIF", "d.tiff", "e.webp", "-"}) {
        EXPECT_TRUE(OutputFormat(name, &error).has_value()) << name;
    }
}

}  // namespace
}  // namespace vitrelle::host
