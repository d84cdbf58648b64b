// What a file says besides its pixels, from every input format into every output format: EXIF
// fields, resolution, colour profiles; and pixels a read and a write must give back unchanged.
// Outputs are checked with libvips and libtiff, as other programs read them.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/base/input_file.h"
#include "host/imageio/exif_fields.h"
#include "host/imageio/image_io.h"
#include "host/imageio/vips_init.h"
#include "tests/common/test_directory.h"
#include "tests/host/imageio/test_profiles.h"

namespace vitrelle::host {
namespace {

std::string GreyProfile() {
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 2.2);
    const std::string bytes = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

std::string FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Straight RGB(A) samples whose colour differs under every alpha, transparent ones included.
std::vector<uint8_t> Samples(int32_t width, int32_t height, int bands) {
    std::vector<uint8_t> samples(size_t(width) * size_t(height) * size_t(bands));
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        uint8_t *p = samples.data() + i * size_t(bands);
        p[0] = uint8_t(i * 37 + 11);
        if (bands >= 3) {
            p[1] = uint8_t(i * 91 + 3);
            p[2] = uint8_t(255 - i * 13);
        }
        if (bands == 4 || bands == 2) p[bands - 1] = uint8_t(i);  // every alpha from 0 to 255
    }
    return samples;
}

VipsImagePtr FromSamples(const std::vector<uint8_t> &samples, int32_t width, int32_t height, int bands) {
    VipsImage *memory = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height, bands,
                                                        VIPS_FORMAT_UCHAR);
    return VipsImagePtr(memory);
}

bool HasResolution(const std::string &path);

// Saves with libvips in the format of the name's extension (libtiff for TIFF, whose EXIF fields
// libvips does not write); exif, when given, with Make, Model, Orientation and the resolution.
void SaveFixture(VipsImage *image, const std::string &path, const ExifFields *exif, const std::string &icc) {
    if (!icc.empty()) vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, icc.data(), icc.size());
    if (path.ends_with(".tif")) {
        TIFF *tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tiff);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image->Xsize));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image->Ysize));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image->Bands);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image->Bands >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(image->Ysize));
        if (image->Bands == 4 || image->Bands == 2) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
        if (exif) {
            TIFFSetField(tiff, TIFFTAG_MAKE, exif->make->c_str());
            TIFFSetField(tiff, TIFFTAG_MODEL, exif->model->c_str());
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, *exif->orientation);
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(exif->resolution->first * 25.4));
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(exif->resolution->second * 25.4));
        }
        size_t size = 0;
        void *pixels = vips_image_write_to_memory(image, &size);
        ASSERT_EQ(TIFFWriteEncodedStrip(tiff, 0, pixels, tmsize_t(size)), tmsize_t(size));
        g_free(pixels);
        TIFFClose(tiff);
        return;
    }
    if (exif) {
        const std::string block = std::string(kExifHeader, 6) + MakeExif(*exif);
        vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, block.data(), block.size());
        vips_image_set_int(image, VIPS_META_ORIENTATION, *exif->orientation);
        vips_image_set_string(image, VIPS_META_RESOLUTION_UNIT, "in");
        image->Xres = exif->resolution->first;
        image->Yres = exif->resolution->second;
    } else if (path.ends_with(".jpg") || path.ends_with(".webp") || path.ends_with(".png")) {
        // libvips' savers always write a resolution (JFIF, pHYs, an EXIF block): a file
        // without one is made by libvips' PNG reader and the host's writer, which the output is
        // checked apart from.
        void *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(vips_pngsave_buffer(image, &png, &size, nullptr), 0) << vips_error_buffer();
        std::string error;
        ImageInfo info;
        auto read =
            DecodeImage(static_cast<const uint8_t *>(png), size, "fixture", PixelLayout{}, &error, &info);
        g_free(png);
        ASSERT_TRUE(read) << error;
        ImageInfo none;
        none.icc = info.icc;
        none.straight = info.straight;
        none.grey = info.grey;
        ASSERT_TRUE(WriteImage(path, *read, &error, &none)) << error;
        ASSERT_FALSE(HasResolution(path));
        return;
    }
    const std::string options = path.ends_with(".jpg")    ? "[Q=95]"
                                : path.ends_with(".webp") ? "[lossless]"
                                                          : "";
    ASSERT_EQ(vips_image_write_to_file(image, (path + options).c_str(), nullptr), 0) << vips_error_buffer();
}

VipsImagePtr Load(const std::string &path) {
    VipsImagePtr image(vips_image_new_from_file(path.c_str(), nullptr));
    EXPECT_TRUE(image) << path << ": " << vips_error_buffer();
    return image;
}

// The EXIF fields of an output as other programs find them: TIFF tags, or the EXIF block.
ExifFields FieldsOf(const std::string &path) {
    if (path.ends_with(".tif")) {
        ExifFields fields;
        TIFF *tiff = TIFFOpen(path.c_str(), "r");
        EXPECT_TRUE(tiff);
        if (tiff == nullptr) return fields;
        char *text = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_MAKE, &text)) fields.make = text;
        if (TIFFGetField(tiff, TIFFTAG_MODEL, &text)) fields.model = text;
        uint16_t orientation = 0, unit = 0;
        if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation)) fields.orientation = orientation;
        float x = 0, y = 0;
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) &&
            TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit)) {
            const double perMillimetre = unit == RESUNIT_CENTIMETER ? 0.1 : 1 / 25.4;
            fields.resolution = std::make_pair(x * perMillimetre, y * perMillimetre);
        }
        TIFFClose(tiff);
        return fields;
    }
    VipsImagePtr image = Load(path);
    if (!image || vips_image_get_typeof(image.get(), VIPS_META_EXIF_NAME) == 0) return {};
    const void *data = nullptr;
    size_t size = 0;
    vips_image_get_blob(image.get(), VIPS_META_EXIF_NAME, &data, &size);
    const auto *bytes = static_cast<const uint8_t *>(data);
    // libvips gives the block as JPEG holds it; the WebP and PNG chunks hold the TIFF structure itself.
    const size_t skip = size >= 6 && std::memcmp(bytes, kExifHeader, 6) == 0 ? 6 : 0;
    return ReadExifFields(bytes + skip, size - skip);
}

// A file written with no resolution: no pHYs, no XResolution, JFIF's unit 0 (an aspect ratio),
// no EXIF chunk.
bool HasResolution(const std::string &path) {
    const std::string bytes = FileBytes(path);
    if (path.ends_with(".png")) return bytes.find("pHYs") != std::string::npos;
    if (path.ends_with(".webp")) return bytes.find("EXIF") != std::string::npos;
    if (path.ends_with(".jpg")) {
        const size_t jfif = bytes.find(std::string("JFIF\0", 5));
        return bytes.find("Exif") != std::string::npos || (jfif != std::string::npos && bytes[jfif + 7] != 0);
    }
    return FieldsOf(path).resolution.has_value();
}

class FileMetadata : public ::testing::Test {
  protected:
    void SetUp() override {
        StartVips();
        directory_ = FreshTestDirectory("vitrelle-metadata-");
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string Path(const std::string &name) const { return (directory_ / name).string(); }
    // Read and written again, as a no-op apply does.
    void Copy(const std::string &in, const std::string &out, ImageInfo *info = nullptr) {
        std::string error;
        ImageInfo local;
        auto image = ReadImage(in, PixelLayout{}, &error, info ? info : &local);
        ASSERT_TRUE(image) << error;
        ASSERT_TRUE(WriteImage(out, *image, &error, info ? info : &local)) << error;
    }
    std::filesystem::path directory_;
};

const char *const kFormats[] = {"png", "jpg", "tif", "webp"};

TEST_F(FileMetadata, ExifFieldsResolutionAndProfileGoFromEveryFormatIntoEveryFormat) {
    ExifFields exif;
    exif.make = "Vitrelle Optics";
    exif.model = "Test Body 2";
    exif.orientation = 6;  // shown turned a quarter clockwise: another orientation shows another picture
    exif.resolution = std::make_pair(300 / 25.4, 300 / 25.4);
    const std::string icc = SrgbProfile();
    const std::vector<uint8_t> samples = Samples(24, 16, 3);
    for (const char *from : kFormats) {
        const std::string in = Path(std::string("in.") + from);
        SaveFixture(FromSamples(samples, 24, 16, 3).get(), in, &exif, icc);
        for (const char *to : kFormats) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string out = Path(std::string("out.") + to);
            Copy(in, out);
            if (std::string(to) == "webp") {
                // The chunk holds the TIFF structure itself, as the WebP container says.
                const std::string bytes = FileBytes(out);
                const size_t chunk = bytes.find("EXIF");
                ASSERT_NE(chunk, std::string::npos);
                EXPECT_TRUE(bytes.compare(chunk + 8, 4, std::string("II*\0", 4)) == 0 ||
                            bytes.compare(chunk + 8, 4, std::string("MM\0*", 4)) == 0);
            }
            const ExifFields back = FieldsOf(out);
            EXPECT_EQ(back.make.value_or("(none)"), *exif.make);
            EXPECT_EQ(back.model.value_or("(none)"), *exif.model);
            EXPECT_EQ(back.orientation.value_or(0), 6);
            ASSERT_TRUE(back.resolution.has_value() || (std::string(to) != "tif" && Load(out)->Xres > 11));
            const double dpi = back.resolution ? back.resolution->first * 25.4 : Load(out)->Xres * 25.4;
            EXPECT_NEAR(dpi, 300, 0.5);
            VipsImagePtr written = Load(out);
            ASSERT_TRUE(written);
            const void *profile = nullptr;
            size_t size = 0;
            ASSERT_EQ(vips_image_get_blob(written.get(), VIPS_META_ICC_NAME, &profile, &size), 0);
            EXPECT_EQ(std::string(static_cast<const char *>(profile), size), icc);
        }
    }
}

TEST_F(FileMetadata, NoResolutionIsWrittenWhereTheInputHadNone) {
    const std::vector<uint8_t> samples = Samples(8, 8, 3);
    for (const char *from : kFormats) {
        const std::string in = Path(std::string("plain.") + from);
        SaveFixture(FromSamples(samples, 8, 8, 3).get(), in, nullptr, "");
        for (const char *to : kFormats) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string out = Path(std::string("plain-out.") + to);
            Copy(in, out);
            EXPECT_FALSE(HasResolution(out));
        }
    }
}

// A grey input, with a grey profile or none, stays grey where the format holds grey and its pixels
// are still grey; WebP, which has no grey, gets RGB without the profile. JPEG drops the alpha and
// keeps the grey. A pixel made colour makes the output colour, and a grey profile then goes.
TEST_F(FileMetadata, GreyInputIsWrittenGreyWhileItsPixelsAreGrey) {
    struct Case {
        const char *name;
        int bands;      // of the input: grey, or grey and alpha
        bool profile;   // a grey one
        bool coloured;  // one pixel made red before writing
    };
    const Case cases[] = {
        {"grey with a grey profile", 1, true, false},
        {"grey without a profile", 1, false, false},
        {"grey and alpha with a grey profile", 2, true, false},
        {"grey and alpha without a profile", 2, false, false},
        {"grey without a profile, made colour", 1, false, true},
        {"grey and alpha with a grey profile, made colour", 2, true, true},
    };
    const std::string icc = GreyProfile();
    for (const Case &c : cases) {
        const std::vector<uint8_t> samples = Samples(16, 8, c.bands);
        const std::string in = Path("grey.png");
        SaveFixture(FromSamples(samples, 16, 8, c.bands).get(), in, nullptr, c.profile ? icc : "");
        std::string error;
        ImageInfo info;
        auto image = ReadImage(in, PixelLayout{}, &error, &info);
        ASSERT_TRUE(image) << error;
        if (c.coloured) {
            uint8_t *pixel = image->pixels() + 4 * 20;
            pixel[0] = pixel[3];
            pixel[1] = pixel[2] = 0;
        }
        for (const char *to : kFormats) {
            SCOPED_TRACE(std::string(c.name) + " to " + to);
            const std::string format = to;
            const std::string out = Path("grey-out." + format);
            ASSERT_TRUE(WriteImage(out, *image, &error, &info)) << error;
            VipsImagePtr written = Load(out);
            ASSERT_TRUE(written);
            const bool grey = !c.coloured && format != "webp";
            const int alpha = c.bands == 2 && format != "jpg" ? 1 : 0;
            EXPECT_EQ(written->Bands, (grey ? 1 : 3) + alpha);
            EXPECT_EQ(vips_image_guess_interpretation(written.get()),
                      grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
            EXPECT_EQ(vips_image_get_typeof(written.get(), VIPS_META_ICC_NAME) != 0, c.profile && grey);
            if (grey && format != "jpg") {
                // Lossless: the grey samples themselves, colour under every alpha included.
                size_t size = 0;
                void *pixels = vips_image_write_to_memory(written.get(), &size);
                ASSERT_EQ(size, samples.size());
                EXPECT_EQ(std::memcmp(pixels, samples.data(), size), 0);
                g_free(pixels);
            }
        }
    }
}

TEST_F(FileMetadata, AProfileOfAnotherColourSpaceThanThePixelsIsLeftOut) {
    const std::string in = Path("lab.png");
    SaveFixture(FromSamples(Samples(8, 8, 3), 8, 8, 3).get(), in, nullptr,
                ProfileBytes(cmsCreateLab4Profile(nullptr)));
    for (const char *to : kFormats) {
        SCOPED_TRACE(to);
        const std::string out = Path(std::string("lab-out.") + to);
        Copy(in, out);
        VipsImagePtr written = Load(out);
        ASSERT_TRUE(written);
        EXPECT_EQ(vips_image_get_typeof(written.get(), VIPS_META_ICC_NAME), 0u);
    }
}

// Against libvips' own conversions: through the embedded profile, and with none its default CMYK.
TEST_F(FileMetadata, CmykJpegIsConvertedAsLibvipsConvertsIt) {
    VipsImagePtr rgb = FromSamples(Samples(32, 16, 3), 32, 16, 3);
    VipsImage *cmyk = nullptr;
    ASSERT_EQ(vips_icc_export(rgb.get(), &cmyk, "output_profile", "cmyk", nullptr), 0) << vips_error_buffer();
    VipsImagePtr owned(cmyk);
    for (const bool profile : {true, false}) {
        SCOPED_TRACE(profile ? "with its profile" : "without a profile");
        VipsImage *copy = nullptr;
        ASSERT_EQ(vips_copy(owned.get(), &copy, nullptr), 0);
        VipsImagePtr fixture(copy);
        if (!profile) vips_image_remove(fixture.get(), VIPS_META_ICC_NAME);
        const std::string in = Path(profile ? "cmyk-icc.jpg" : "cmyk.jpg");
        ASSERT_EQ(vips_image_write_to_file(fixture.get(), (in + "[Q=95]").c_str(), nullptr), 0)
            << vips_error_buffer();
        VipsImagePtr loaded = Load(in);
        VipsImage *expected = nullptr;
        if (profile) {
            ASSERT_EQ(vips_icc_transform(loaded.get(), &expected, "srgb", "embedded", TRUE, nullptr), 0);
        } else {
            ASSERT_EQ(vips_colourspace(loaded.get(), &expected, VIPS_INTERPRETATION_sRGB, nullptr), 0);
        }
        VipsImagePtr want(expected);
        size_t size = 0;
        void *wanted = vips_image_write_to_memory(want.get(), &size);
        ASSERT_EQ(size, size_t(32) * 16 * 3);
        std::string error;
        ImageInfo info;
        auto read = ReadImage(in, PixelLayout{}, &error, &info);
        ASSERT_TRUE(read) << error;
        int worst = 0;
        for (size_t i = 0; i < size_t(32) * 16; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(int(read->pixels()[4 * i + c]) -
                                                 int(static_cast<uint8_t *>(wanted)[3 * i + c])));
            }
        }
        g_free(wanted);
        EXPECT_LE(worst, 1);
        // The profile that goes on is one of the pixels now, not the CMYK one.
        if (!info.icc.empty()) {
            EXPECT_EQ(info.icc.substr(16, 4), "RGB ");
        }
    }
}

// Every alpha, every colour under it, transparent pixels included: read and written again, the
// same straight samples, in each format that holds transparency losslessly.
TEST_F(FileMetadata, TranslucentPixelsComeBackAsTheyWere) {
    const std::vector<uint8_t> samples = Samples(16, 16, 4);
    const std::string in = Path("alpha.png");
    SaveFixture(FromSamples(samples, 16, 16, 4).get(), in, nullptr, "");
    for (const char *to : {"png", "tif", "webp"}) {
        SCOPED_TRACE(to);
        const std::string out = Path(std::string("alpha-out.") + to);
        Copy(in, out);
        VipsImagePtr written = Load(out);
        ASSERT_TRUE(written);
        size_t size = 0;
        void *pixels = vips_image_write_to_memory(written.get(), &size);
        ASSERT_EQ(size, samples.size());
        EXPECT_EQ(std::memcmp(pixels, samples.data(), size), 0);
        g_free(pixels);
    }
}

// Float samples hold alpha from 0 to 1: opaque stays opaque, a half is 128 of 255.
TEST_F(FileMetadata, FloatRgbaTiffKeepsItsAlpha) {
    const float pixel[2][4] = {{0.5f, 0.25f, 1.0f, 1.0f}, {0.5f, 0.25f, 1.0f, 0.5f}};
    for (const auto &p : pixel) {
        std::vector<float> samples(size_t(4) * 4 * 4);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = p[i % 4];
        VipsImage *memory = vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(float), 4,
                                                            4, 4, VIPS_FORMAT_FLOAT);
        VipsImagePtr image(memory);
        image->Type = VIPS_INTERPRETATION_scRGB;
        const std::string in = Path("float.tif");
        ASSERT_EQ(vips_image_write_to_file(image.get(), in.c_str(), nullptr), 0) << vips_error_buffer();
        std::string error;
        auto read = ReadImage(in, PixelLayout{}, &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->pixels()[3], p[3] == 1.0f ? 255 : 128);
        EXPECT_GT(read->pixels()[2], read->pixels()[1]);
    }
}

// 32-bit samples from their whole range, as 16-bit ones are: the nearest 8-bit value.
TEST_F(FileMetadata, ThirtyTwoBitTiffIsScaledNotClipped) {
    const uint32_t samples[4] = {0x80808080u, 256u, 0xFFFFFFFFu, 0x7FFFFFFFu};
    VipsImagePtr image(vips_image_new_from_memory_copy(samples, sizeof(samples), 4, 1, 1, VIPS_FORMAT_UINT));
    const std::string in = Path("wide.tif");
    ASSERT_EQ(vips_image_write_to_file(image.get(), in.c_str(), nullptr), 0) << vips_error_buffer();
    std::string error;
    auto read = ReadImage(in, PixelLayout{}, &error);
    ASSERT_TRUE(read) << error;
    const uint8_t expected[4] = {128, 0, 255, 128};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(read->PixelAt(x, 0)[0], expected[x]) << x;
}

}  // namespace
}  // namespace vitrelle::host
