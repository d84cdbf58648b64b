// vitrelle:mirror through the real gegl program, against vitrelle-host apply
// on the same PNG with the same values.
//
// Both read the 8-bit straight-alpha PNG into premultiplied 8-bit pixels with
// the same rounding (babl's and the host's premultiplication agree on every
// colour and alpha), so the engine sees the same bytes in both. The outputs
// are compared as premultiplied 8-bit pixels: the host's 8-bit PNG is
// premultiplied again, which gives back exactly the bytes it unpremultiplied
// (rounding to nearest both ways), and gegl's 16-bit PNG gives them back as
// colour x alpha x 255, rounded, which is exact at 16 bits.
#include <gegl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/imageio/image_io.h"
#include "tests/common/test_images.h"

namespace {

namespace fs = std::filesystem;
using vitrelle::host::HostImage;
using vitrelle::host::PixelLayout;

const PixelLayout kRGBA = {0, 1, 2, 3};

struct CommandRun {
    int status;
    std::string output;  // standard output and standard error
};

std::string Quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

CommandRun RunCommand(const std::string &command) {
    CommandRun run{-1, ""};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, got);
    }
    run.status = pclose(pipe);
    return run;
}

bool Exited(const CommandRun &run, int code) {
    return run.status != -1 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

// A PNG's RGBA samples as stored: 8 or 16 bits each, straight alpha.
struct Samples {
    int width = 0;
    int height = 0;
    int depth = 0;
    std::vector<unsigned> values;  // 4 a pixel
};

bool ReadSamples(const fs::path &path, Samples *out, std::string *error) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path.string();
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        *error = "cannot read " + path.string();
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGBA || (depth != 8 && depth != 16)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        *error = path.string() + " is not 8 or 16-bit RGBA";
        return false;
    }
    out->width = int(png_get_image_width(png, info));
    out->height = int(png_get_image_height(png, info));
    out->depth = depth;
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> data(rowBytes * size_t(out->height));
    std::vector<png_bytep> rows(size_t(out->height));
    for (int y = 0; y < out->height; ++y) {
        rows[size_t(y)] = data.data() + size_t(y) * rowBytes;
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    out->values.resize(size_t(out->width) * size_t(out->height) * 4);
    for (size_t k = 0; k < out->values.size(); ++k) {
        out->values[k] = depth == 8 ? data[k] : unsigned((data[2 * k] << 8) | data[2 * k + 1]);
    }
    return true;
}

bool WriteSamples(const fs::path &path, const Samples &image) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.depth,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t bytes = size_t(image.depth / 8);
    std::vector<uint8_t> row(size_t(image.width) * 4 * bytes);
    for (int y = 0; y < image.height; ++y) {
        for (size_t k = 0; k < size_t(image.width) * 4; ++k) {
            const unsigned v = image.values[size_t(y) * size_t(image.width) * 4 + k];
            if (bytes == 1) {
                row[k] = uint8_t(v);
            } else {
                row[2 * k] = uint8_t(v >> 8);
                row[2 * k + 1] = uint8_t(v & 0xff);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

// Premultiplied 8-bit RGBA of a PNG of 8 or 16 bits a component.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

bool ReadPremultiplied(const fs::path &path, Pixels *out, std::string *error) {
    Samples samples;
    if (!ReadSamples(path, &samples, error)) {
        return false;
    }
    out->width = samples.width;
    out->height = samples.height;
    const std::vector<unsigned> &data = samples.values;
    out->rgba.resize(data.size());
    for (size_t i = 0; i < out->rgba.size(); i += 4) {
        if (samples.depth == 8) {
            const unsigned a = data[i + 3];
            for (int c = 0; c < 3; ++c) {
                out->rgba[i + size_t(c)] = uint8_t((data[i + size_t(c)] * a + 127) / 255);
            }
            out->rgba[i + 3] = uint8_t(a);
        } else {
            auto at = [&](size_t k) { return double(data[k]) / 65535.0; };
            const double a = at(i + 3);
            for (int c = 0; c < 3; ++c) {
                out->rgba[i + size_t(c)] = uint8_t(std::lround(at(i + size_t(c)) * a * 255.0));
            }
            out->rgba[i + 3] = uint8_t(std::lround(a * 255.0));
        }
    }
    return true;
}

// How two images' bytes differ: how many by each difference a - b, -3 to 3
// (those further counted with -3 and 3), and the largest either way.
struct Differences {
    size_t count[7] = {0, 0, 0, 0, 0, 0, 0};
    int largest = 0;

    void Add(int a, int b) {
        const int d = a - b;
        ++count[std::clamp(d, -3, 3) + 3];
        largest = std::max(largest, std::abs(d));
    }

    std::string Text() const {
        std::string text;
        for (int d = -3; d <= 3; ++d) {
            if (count[d + 3] != 0) {
                text +=
                    (text.empty() ? "" : ", ") + std::to_string(d) + " in " + std::to_string(count[d + 3]);
            }
        }
        return text;
    }
};

Differences Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    Differences differences;
    if (a.size() != b.size()) {
        differences.largest = 256;
    }
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        differences.Add(a[i], b[i]);
    }
    return differences;
}

// Pixels more than two pixels off the line on the side it keeps, for lines
// along an axis: angle 0 keeps above, 90 left, 180 below, 270 right. (The
// engine's fill side may reach a pixel past the line.)
bool Kept(int x, int y, double pivotX, double pivotY, int angle) {
    const double along = angle == 0     ? pivotY - (y + 0.5)
                         : angle == 90  ? pivotX - (x + 0.5)
                         : angle == 180 ? (y + 0.5) - pivotY
                                        : (x + 0.5) - pivotX;
    return along > 2.0;
}

std::string Number(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// GEGL_PATH replaces GEGL's own folders, which hold the PNG loader and saver
// and the core operations.
void UseTheBuildsModules() {
    const std::string path = std::string(VITRELLE_GEGL_BUILD_DIR) + ":" + VITRELLE_GEGL_SYSTEM_DIR;
    setenv("GEGL_PATH", path.c_str(), 1);
}

class GeglMirror : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseTheBuildsModules();
        // No display: the program runs as in a terminal on a server.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        folder_ = new fs::path(fs::temp_directory_path() / ("vitrelle-gegl-" + std::to_string(getpid())));
        fs::create_directories(*folder_);
        // Partly transparent: a quarter of the pixels clear or part clear.
        auto image = HostImage::Create(61, 47, kRGBA);
        MakeTestImage(image->pixels(), image->width(), image->height(), 15);
        std::string error;
        ASSERT_TRUE(vitrelle::host::WriteImage(Input(), *image, &error)) << error;
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*folder_, ignored);
        delete folder_;
    }

    void SetUp() override {
        if (std::string(VITRELLE_GEGL_PROGRAM).empty() || !fs::exists(VITRELLE_GEGL_PROGRAM)) {
            GTEST_SKIP() << "the gegl program is not installed (Debian package gegl)";
        }
    }

    static fs::path Input() { return *folder_ / "in.png"; }

    static std::string Gegl(const std::string &arguments) {
        return std::string(VITRELLE_GEGL_ENVIRONMENT) + " " + Quoted(VITRELLE_GEGL_PROGRAM) + " " + arguments;
    }

    // gegl -i IN -o OUT -- vitrelle:mirror PROPERTIES
    static CommandRun MirrorWithGegl(const std::string &properties, const fs::path &out,
                                     const fs::path &in = Input()) {
        return RunCommand(
            Gegl("-i " + Quoted(in) + " -o " + Quoted(out) + " -- vitrelle:mirror " + properties));
    }

    static CommandRun MirrorWithHost(const std::string &options, const fs::path &out,
                                     const fs::path &in = Input()) {
        return RunCommand(Quoted(VITRELLE_HOST_PROGRAM) + " apply " + Quoted(in) + " " + Quoted(out) + " " +
                          options);
    }

    static ::testing::AssertionResult SamePixels(const fs::path &a, const fs::path &b) {
        Pixels first, second;
        std::string error;
        if (!ReadPremultiplied(a, &first, &error) || !ReadPremultiplied(b, &second, &error)) {
            return ::testing::AssertionFailure() << error;
        }
        if (first.width != second.width || first.height != second.height) {
            return ::testing::AssertionFailure() << "sizes differ";
        }
        for (size_t i = 0; i < first.rgba.size(); ++i) {
            if (first.rgba[i] != second.rgba[i]) {
                const size_t pixel = i / 4;
                return ::testing::AssertionFailure()
                       << "pixel " << pixel % size_t(first.width) << ", " << pixel / size_t(first.width)
                       << " byte " << i % 4 << ": " << int(first.rgba[i]) << " in " << a.filename() << ", "
                       << int(second.rgba[i]) << " in " << b.filename();
            }
        }
        return ::testing::AssertionSuccess();
    }

    static fs::path *folder_;
};

fs::path *GeglMirror::folder_ = nullptr;

TEST_F(GeglMirror, GivesThePixelsOfTheHostsApplyForTheSameValues) {
    struct Case {
        bool centre;  // the centre on both sides, x and y unused
        double x, y;
        double angle, fade;
    } cases[] = {
        {false, 27.25, 19.6, 0, 1},
        {false, 27.25, 19.6, 0, 0.5},
        {false, 31.7, 22.5, 30, 1},
        {false, 31.7, 22.5, 30, 0.5},
        {false, 20.5, 23.25, 90, 1},
        {false, 20.5, 23.25, 90, 0.5},
        {false, 35.1, 30.8, 200, 1},
        {false, 35.1, 30.8, 200, 0.5},
        {false, 40.75, 12.4, 270, 1},
        {false, 40.75, 12.4, 270, 0.5},
        {true, 0, 0, 30, 1},
        {true, 0, 0, 270, 0.5},
        {false, 44.0, 3.5, 135.5, 1},
        {false, 0.5, 20, 90, 1},
        {false, 60.9, 46.9, 315, 0.25},
        // Left of and above the image, and angles past a turn either way.
        {false, -10, -10, 725, 1},
        {false, -10, -10, 725, 0.5},
        {false, 70.5, -3.25, -400, 1},
        {true, 0, 0, 1110, 0.75},
    };
    const Pixels input = [] {
        Pixels p;
        std::string error;
        ReadPremultiplied(Input(), &p, &error);
        return p;
    }();
    int i = 0;
    for (const Case &c : cases) {
        std::ostringstream what;
        what << (c.centre ? std::string("centre") : "pivot " + Number(c.x) + ", " + Number(c.y)) << " angle "
             << c.angle << " fade " << c.fade;
        SCOPED_TRACE(what.str());
        const fs::path fromGegl = *folder_ / ("gegl-" + std::to_string(i) + ".png");
        const fs::path fromHost = *folder_ / ("host-" + std::to_string(i) + ".png");
        ++i;
        std::string properties = "angle=" + Number(c.angle) + " fade=" + Number(c.fade);
        std::string options = "--angle " + Number(c.angle) + " --fade " + Number(c.fade);
        if (!c.centre) {
            properties += " centre=false pivot-x=" + Number(c.x) + " pivot-y=" + Number(c.y);
            options += " --pivot " + Number(c.x) + "," + Number(c.y);
        }
        const CommandRun gegl = MirrorWithGegl(properties, fromGegl);
        ASSERT_TRUE(Exited(gegl, 0)) << gegl.output;
        const CommandRun host = MirrorWithHost(options, fromHost);
        ASSERT_TRUE(Exited(host, 0)) << host.output;
        EXPECT_TRUE(SamePixels(fromGegl, fromHost));
        Pixels mirrored;
        std::string error;
        ASSERT_TRUE(ReadPremultiplied(fromGegl, &mirrored, &error)) << error;
        EXPECT_NE(mirrored.rgba, input.rgba) << "the mirror changed nothing";
    }
}

TEST_F(GeglMirror, RowsOnGeglsThreadsGiveThePixelsOfTheHostsApply) {
    // Large enough for GEGL to hand the rows to several of its threads.
    auto image = HostImage::Create(1024, 768, kRGBA);
    MakeTestImage(image->pixels(), image->width(), image->height(), 16);
    const fs::path in = *folder_ / "large.png";
    std::string error;
    ASSERT_TRUE(vitrelle::host::WriteImage(in, *image, &error)) << error;
    setenv("GEGL_THREADS", "6", 1);
    for (double angle : {30.0, 200.0}) {
        SCOPED_TRACE(::testing::Message() << "angle " << angle);
        const fs::path fromGegl = *folder_ / "large-gegl.png";
        const fs::path fromHost = *folder_ / "large-host.png";
        const CommandRun gegl = MirrorWithGegl(
            "centre=false pivot-x=500.3 pivot-y=380.6 angle=" + Number(angle) + " fade=0.5", fromGegl, in);
        ASSERT_TRUE(Exited(gegl, 0)) << gegl.output;
        const CommandRun host =
            MirrorWithHost("--pivot 500.3,380.6 --angle " + Number(angle) + " --fade 0.5", fromHost, in);
        ASSERT_TRUE(Exited(host, 0)) << host.output;
        EXPECT_TRUE(SamePixels(fromGegl, fromHost));
    }
    unsetenv("GEGL_THREADS");
}

// A 16-bit PNG is mirrored in float: the kept side comes out as its very
// samples, and the mirrored side, at 8 bits, within the error budget below
// of the host's apply on the PNG quantised to 8 bits.
TEST_F(GeglMirror, A16BitPngKeepsItsSamplesAndIsMirroredAsIn8Bits) {
    Samples deep;
    deep.width = 64;
    deep.height = 48;
    deep.depth = 16;
    Samples quantised = deep;
    quantised.depth = 8;
    for (int y = 0; y < deep.height; ++y) {
        for (int x = 0; x < deep.width; ++x) {
            // Steps finer than an 8-bit level, and alpha below opaque in part.
            const unsigned rgba[4] = {unsigned(x * 1000 + y * 7), unsigned(65535 - y * 1300 - x * 3),
                                      unsigned((x * y * 37) % 65536),
                                      x < 16 ? 65535u - unsigned(y * 900) : 65535u};
            for (unsigned v : rgba) {
                deep.values.push_back(v);
                quantised.values.push_back((v + 128) / 257);
            }
        }
    }
    const fs::path in16 = *folder_ / "deep.png";
    const fs::path in8 = *folder_ / "deep-8.png";
    ASSERT_TRUE(WriteSamples(in16, deep));
    ASSERT_TRUE(WriteSamples(in8, quantised));
    struct Case {
        double x, y;
        int angle;
        double fade;
    } cases[] = {{10.5, 20, 0, 1}, {30, 17.5, 90, 0.5}, {20.25, 27.5, 180, 1}, {41.25, 9.5, 270, 0.75}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "pivot " << c.x << ", " << c.y << " angle " << c.angle << " fade " << c.fade);
        const std::string pivot = Number(c.x) + "," + Number(c.y);
        const fs::path fromGegl = *folder_ / "deep-gegl.png";
        const fs::path fromHost = *folder_ / "deep-host.png";
        const CommandRun gegl =
            MirrorWithGegl("centre=false pivot-x=" + Number(c.x) + " pivot-y=" + Number(c.y) +
                               " angle=" + Number(c.angle) + " fade=" + Number(c.fade),
                           fromGegl, in16);
        ASSERT_TRUE(Exited(gegl, 0)) << gegl.output;
        const CommandRun host = MirrorWithHost(
            "--pivot " + pivot + " --angle " + Number(c.angle) + " --fade " + Number(c.fade), fromHost, in8);
        ASSERT_TRUE(Exited(host, 0)) << host.output;
        Samples out;
        std::string error;
        ASSERT_TRUE(ReadSamples(fromGegl, &out, &error)) << error;
        ASSERT_EQ(out.depth, 16);
        size_t kept = 0;
        size_t changed = 0;
        for (int y = 0; y < deep.height; ++y) {
            for (int x = 0; x < deep.width; ++x) {
                const size_t i = (size_t(y) * size_t(deep.width) + size_t(x)) * 4;
                if (Kept(x, y, c.x, c.y, c.angle)) {
                    ++kept;
                    changed += !std::equal(&out.values[i], &out.values[i + 4], &deep.values[i]);
                }
            }
        }
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(changed, 0u) << "pixels of the kept side changed";
        Pixels mirrored, expected;
        ASSERT_TRUE(ReadPremultiplied(fromGegl, &mirrored, &error)) << error;
        ASSERT_TRUE(ReadPremultiplied(fromHost, &expected, &error)) << error;
        // The float render follows the exact averages of its input (within
        // 1e-5 levels: FloatPrecision in the engine tests). The bytes lie
        // below the exact averages of theirs by the 8-bit engine's floors:
        // under a level for the average (a whole one where a sample of whole
        // pixels, as along these lines, sums to a sliver under its level) and,
        // below fade 1, under a level for the fade. And the 8-bit PNG's
        // premultiplied bytes lie within one and a half levels of the 16-bit
        // PNG's premultiplied values (straight colour and alpha rounded, then
        // premultiplied and rounded again). Rounded to nearest, that bounds
        // the two at -1 to 3 levels apart; this image gives -1 to 2 (printed:
        // 2 in 57 and 7 of 12,288 bytes at fade 1, 94 at 0.75, none at 0.5),
        // and two is what is checked.
        const Differences differences = Compare(mirrored.rgba, expected.rgba);
        std::printf("16-bit PNG, pivot %g, %g angle %d fade %g: float to nearest - bytes: %s\n", c.x, c.y,
                    c.angle, c.fade, differences.Text().c_str());
        EXPECT_LE(differences.largest, 2) << differences.Text();
    }
}

TEST_F(GeglMirror, IsListedWithItsProperties) {
    const CommandRun list = RunCommand(Gegl("--list-all"));
    ASSERT_TRUE(Exited(list, 0)) << list.output;
    EXPECT_NE(list.output.find("vitrelle:mirror\n"), std::string::npos) << list.output;
    const CommandRun info = RunCommand(Gegl("--info vitrelle:mirror"));
    ASSERT_TRUE(Exited(info, 0)) << info.output;
    for (const char *property : {"centre ", "pivot-x ", "pivot-y ", "angle ", "fade "}) {
        EXPECT_NE(info.output.find(std::string("\n") + property), std::string::npos)
            << property << info.output;
    }
    // Mirrored about the centre unless told otherwise.
    EXPECT_NE(info.output.find("(default: TRUE)"), std::string::npos) << info.output;
}

TEST_F(GeglMirror, RefusesValuesOutOfRangeOrNotANumberAndKeepsTheDefault) {
    // GObject refuses such a value with a warning and the property keeps its
    // default, so the result is that of the other values alone.
    struct Case {
        const char *bad;
        const char *property;
        const char *same;
    } cases[] = {
        {"fade=2", "fade", "fade=1"},
        {"fade=-0.5", "fade", "fade=1"},
        {"fade=nan", "fade", "fade=1"},
        {"angle=nan", "angle", "angle=0"},
        {"angle=1e400", "angle", "angle=0"},
        {"angle=-1e400", "angle", "angle=0"},
        {"pivot-x=nan", "pivot-x", "pivot-x=0"},
        {"pivot-y=-1e400", "pivot-y", "pivot-y=0"},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bad);
        const fs::path bad = *folder_ / ("bad-" + std::to_string(i) + ".png");
        const fs::path good = *folder_ / ("good-" + std::to_string(i) + ".png");
        ++i;
        std::string others;
        for (const char *value : {"centre=false", "pivot-x=20.5", "pivot-y=30.25", "angle=30", "fade=0.75"}) {
            if (std::string(value).rfind(std::string(c.property) + "=", 0) != 0) {
                others += std::string(value) + " ";
            }
        }
        const CommandRun refused = MirrorWithGegl(others + c.bad, bad);
        ASSERT_TRUE(Exited(refused, 0)) << refused.output;
        EXPECT_NE(refused.output.find(std::string("out of range for property '") + c.property + "'"),
                  std::string::npos)
            << refused.output;
        const CommandRun taken = MirrorWithGegl(others + c.same, good);
        ASSERT_TRUE(Exited(taken, 0)) << taken.output;
        EXPECT_TRUE(SamePixels(bad, good));
    }
}

// The operation in a graph of this process, as GIMP holds it.
class GeglGraph : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseTheBuildsModules();
        gegl_init(nullptr, nullptr);
    }

    void SetUp() override {
        if (gegl_has_operation("vitrelle:mirror") == FALSE) {
            FAIL() << "GEGL did not load vitrelle:mirror from " << VITRELLE_GEGL_BUILD_DIR;
        }
        graph_ = gegl_node_new();
    }

    void TearDown() override { g_clear_object(&graph_); }

    GeglNode *Mirror(GeglNode *input, double angle) {
        GeglNode *mirror =
            gegl_node_new_child(graph_, "operation", "vitrelle:mirror", "angle", angle, nullptr);
        gegl_node_link(input, mirror);
        return mirror;
    }

    GeglNode *Mirror(GeglNode *input, double x, double y, double angle) {
        GeglNode *mirror = Mirror(input, angle);
        gegl_node_set(mirror, "centre", FALSE, "pivot-x", x, "pivot-y", y, "fade", 0.75, nullptr);
        return mirror;
    }

    GeglNode *Read(GeglBuffer *buffer) {
        return gegl_node_new_child(graph_, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
    }

    // In tiles of a side, as a display asks for them: a tile a cache holds
    // as valid is not rendered again.
    static std::vector<uint8_t> Render(GeglNode *node, const GeglRectangle &rect, int tile = 1 << 20,
                                       double scale = 1.0) {
        std::vector<uint8_t> pixels(size_t(rect.width) * size_t(rect.height) * 4);
        for (int y = 0; y < rect.height; y += tile) {
            for (int x = 0; x < rect.width; x += tile) {
                const GeglRectangle part = {rect.x + x, rect.y + y, MIN(tile, rect.width - x),
                                            MIN(tile, rect.height - y)};
                gegl_node_blit(node, scale, &part, babl_format(kPremultiplied),
                               &pixels[(size_t(y) * size_t(rect.width) + size_t(x)) * 4], rect.width * 4,
                               GEGL_BLIT_DEFAULT);
            }
        }
        return pixels;
    }

    static constexpr const char *kPremultiplied = "R'aG'aB'aA u8";
    GeglNode *graph_ = nullptr;
};

// A cache after the operation keeps what it rendered until told what a change
// to the input invalidates: a square painted on one side changes its reflection
// on the other, and the cache must hand out that too.
TEST_F(GeglGraph, AChangeToTheInputReachesItsReflectionThroughACache) {
    const GeglRectangle extent = {0, 0, 61, 47};
    GeglBuffer *source = gegl_buffer_new(&extent, babl_format(kPremultiplied));
    std::vector<uint8_t> pixels(size_t(extent.width) * size_t(extent.height) * 4);
    MakeTestImage(pixels.data(), extent.width, extent.height, 15);
    gegl_buffer_set(source, &extent, 0, babl_format(kPremultiplied), pixels.data(), GEGL_AUTO_ROWSTRIDE);
    GeglNode *cache = gegl_node_new_child(graph_, "operation", "gegl:cache", nullptr);
    gegl_node_link(Mirror(Read(source), 30), cache);
    const std::vector<uint8_t> before = Render(cache, extent, 8);

    // Opposite corners, so that one lies on the side the line keeps.
    GeglColor *red = gegl_color_new("rgb(1, 0, 0)");
    for (const GeglRectangle &square : {GeglRectangle{0, 0, 20, 20}, GeglRectangle{41, 27, 20, 20}}) {
        gegl_buffer_set_color(source, &square, red);
    }
    g_object_unref(red);
    const std::vector<uint8_t> live = Render(cache, extent, 8);

    GeglNode *fresh = gegl_node_new();
    GeglNode *read = gegl_node_new_child(fresh, "operation", "gegl:buffer-source", "buffer", source, nullptr);
    GeglNode *mirror = gegl_node_new_child(fresh, "operation", "vitrelle:mirror", "angle", 30.0, nullptr);
    gegl_node_link(read, mirror);
    const std::vector<uint8_t> expected = Render(mirror, extent);
    g_object_unref(fresh);
    g_object_unref(source);

    EXPECT_NE(expected, before) << "the squares changed nothing";
    size_t stale = 0;
    for (size_t i = 0; i < live.size(); i += 4) {
        stale += std::memcmp(&live[i], &expected[i], 4) != 0;
    }
    EXPECT_EQ(stale, 0u) << "pixels of the cache differ from a fresh render";
}

// The node's pixels in a format, rows packed.
std::vector<uint8_t> RenderIn(GeglNode *node, const GeglRectangle &rect, const Babl *format,
                              double scale = 1.0) {
    std::vector<uint8_t> pixels(size_t(rect.width) * size_t(rect.height) *
                                size_t(babl_format_get_bytes_per_pixel(format)));
    gegl_node_blit(node, scale, &rect, format, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    return pixels;
}

// A zoomed-out view renders a mipmap level, which GEGL's own sources render
// alone: the operation mirrors that level as it would an image of its size,
// in 8 bits and in float.
TEST_F(GeglGraph, AMipmapLevelIsMirroredAtItsScale) {
    for (const char *name : {kPremultiplied, "RGBA float"}) {
        SCOPED_TRACE(name);
        const Babl *format = babl_format(name);
        g_object_set(gegl_config(), "mipmap-rendering", TRUE, nullptr);
        // Two copies of the source: once rendered at a level on its own, its cache
        // serves a whole-image operation's request unreliably (gegl:mirrors's too).
        auto gradient = [this, name] {
            GeglNode *fill = gegl_node_new_child(graph_, "operation", "gegl:linear-gradient", "end-x", 50.0,
                                                 "end-y", 30.0, nullptr);
            GeglNode *crop =
                gegl_node_new_child(graph_, "operation", "gegl:crop", "width", 64.0, "height", 48.0, nullptr);
            gegl_node_link(fill, crop);
            if (name != kPremultiplied) {
                return crop;  // the gradient's own RGBA float
            }
            // In 8 bits, from a buffer of the gradient's pixels.
            const GeglRectangle whole = {0, 0, 64, 48};
            GeglBuffer *bytes = gegl_buffer_new(&whole, babl_format(name));
            const std::vector<uint8_t> pixels = Render(crop, whole);
            gegl_buffer_set(bytes, &whole, 0, babl_format(name), pixels.data(), GEGL_AUTO_ROWSTRIDE);
            GeglNode *read = Read(bytes);
            g_object_unref(bytes);
            return read;
        };
        const GeglRectangle half = {0, 0, 32, 24};
        const std::vector<uint8_t> level = RenderIn(gradient(), half, format, 0.5);
        const std::vector<uint8_t> zoomed = Render(Mirror(gradient(), 20.5, 17.25, 30), half, 1 << 20, 0.5);
        g_object_set(gegl_config(), "mipmap-rendering", FALSE, nullptr);

        GeglBuffer *small = gegl_buffer_new(&half, format);
        gegl_buffer_set(small, &half, 0, format, level.data(), GEGL_AUTO_ROWSTRIDE);
        const std::vector<uint8_t> expected = Render(Mirror(Read(small), 10.25, 8.625, 30), half);
        EXPECT_NE(expected, Render(Read(small), half)) << "the mirror changed nothing";
        g_object_unref(small);
        EXPECT_TRUE(zoomed == expected) << "the zoomed-out render is not the mirror of the level";
    }
}

// A float image, perceptual or linear, with values past 0 and 1 or not, is
// mirrored in float: the kept side read back in its format is the input bit
// for bit, nothing is clipped, and the result quantised to 8 bits (rounded to
// nearest, as babl does) is 0 to 2 levels above the 8-bit operation on the
// input quantised to 8 bits. The float render follows the exact averages; the
// 8-bit engine lies below them by its floors, at this fade (0.75, 192 / 256)
// at most a level and a half: the average's floor (under a level, or a whole
// one where a sample of whole pixels sums to a sliver under it, as along
// pixel edges), then the fade's, which leaves a multiple of a quarter. So on
// 8-bit values the two round two apart only where an average is a whole
// level and sums to a sliver under it, with the exact value a half: every
// sample of whole pixels can, along pixel edges; across pixels only where
// the pixels a box covers agree, and this image's line across them is
// checked at one level.
// Quantising a linear input to perceptual bytes adds its half level (times
// the fade), which reaches two anywhere. Quantising clips values past 0
// and 1 (and colour above alpha), which commutes with the mirror only where
// a filled pixel is the reflection of pixels in range: lines along pixel
// edges, and only such pixels compared.
TEST_F(GeglGraph, AFloatImageKeepsItsValuesAndIsMirroredAsIn8Bits) {
    struct Case {
        const char *format;
        double low, high;  // colour bytes map to these
        double x, y;
        int angle;   // 30: no side checked as kept, every pixel compared
        int levels;  // at 8 bits
    } cases[] = {
        {"R'aG'aB'aA float", -1, 2, 10, 20, 0, 2},      {"RGBA float", -1, 3, 30, 17, 90, 2},
        {"RGBA float", -0.5, 1.5, 20, 27, 180, 2},      {"RGB float", -0.5, 1.5, 10, 20, 0, 2},
        {"R'aG'aB'aA float", 0, 1, 30.5, 20.25, 30, 1}, {"RGBA float", 0, 1, 30.5, 20.25, 30, 2},
    };
    const GeglRectangle extent = {0, 0, 61, 47};
    const size_t count = size_t(extent.width) * size_t(extent.height);
    std::vector<uint8_t> bytes(count * 4);
    MakeTestImage(bytes.data(), extent.width, extent.height, 15);
    const Babl *u8 = babl_format(kPremultiplied);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " " << c.low << " to " << c.high << ", pivot " << c.x
                                          << ", " << c.y << " angle " << c.angle);
        const Babl *format = babl_format(c.format);
        const size_t n = size_t(babl_format_get_n_components(format));  // alpha last, or none
        // Squares of values past 0 and 1 in a checkerboard of a third.
        std::vector<float> values(count * n);
        for (size_t pixel = 0; pixel < count; ++pixel) {
            const bool past = (pixel % size_t(extent.width) / 8 + pixel / size_t(extent.width) / 8) % 3 == 0;
            for (size_t k = 0; k < n; ++k) {
                const float unit = float(bytes[pixel * 4 + k]) / 255.0f;
                values[pixel * n + k] = k == 3 || !past ? unit : float(c.low + (c.high - c.low) * unit);
            }
        }
        GeglBuffer *deep = gegl_buffer_new(&extent, format);
        gegl_buffer_set(deep, &extent, 0, format, values.data(), GEGL_AUTO_ROWSTRIDE);
        const std::vector<uint8_t> quantised = RenderIn(Read(deep), extent, u8);
        std::vector<float> perceptual(count * 4);
        const std::vector<uint8_t> read = RenderIn(Read(deep), extent, babl_format("R'aG'aB'aA float"));
        std::memcpy(perceptual.data(), read.data(), read.size());
        GeglBuffer *shallow = gegl_buffer_new(&extent, u8);
        gegl_buffer_set(shallow, &extent, 0, u8, quantised.data(), GEGL_AUTO_ROWSTRIDE);
        GeglNode *mirror = Mirror(Read(deep), c.x, c.y, c.angle);
        const std::vector<uint8_t> out = RenderIn(mirror, extent, format);
        const std::vector<uint8_t> expected = RenderIn(Mirror(Read(shallow), c.x, c.y, c.angle), extent, u8);
        const std::vector<uint8_t> mirrored = RenderIn(mirror, extent, u8);
        g_object_unref(deep);
        g_object_unref(shallow);

        std::vector<float> result(values.size());
        std::memcpy(result.data(), out.data(), out.size());
        size_t kept = 0;
        size_t changed = 0;
        for (int y = 0; y < extent.height && c.angle != 30; ++y) {
            for (int x = 0; x < extent.width; ++x) {
                const size_t i = (size_t(y) * size_t(extent.width) + size_t(x)) * n;
                if (Kept(x, y, c.x, c.y, c.angle)) {
                    ++kept;
                    changed += std::memcmp(&result[i], &values[i], n * sizeof(float)) != 0;
                }
            }
        }
        EXPECT_EQ(changed, 0u) << "pixels of the kept side changed, of " << kept;
        if (c.high > 1) {
            EXPECT_GT(*std::max_element(result.begin(), result.end()), 1.0f) << "values above 1 were clipped";
            EXPECT_LT(*std::min_element(result.begin(), result.end()), 0.0f) << "values below 0 were clipped";
        }
        EXPECT_NE(mirrored, quantised) << "the mirror changed nothing";
        auto inRange = [&](int x, int y) {
            if (x < 0 || x >= extent.width || y < 0 || y >= extent.height) {
                return false;
            }
            const size_t i = (size_t(y) * size_t(extent.width) + size_t(x)) * 4;
            const float alpha = perceptual[i + 3];
            return alpha >= 0 && alpha <= 1 && std::all_of(&perceptual[i], &perceptual[i + 3], [&](float v) {
                       return v >= 0 && v <= alpha;
                   });
        };
        Differences differences;
        size_t compared = 0;
        for (int y = 0; y < extent.height; ++y) {
            for (int x = 0; x < extent.width; ++x) {
                const int fromX = c.angle == 90 ? int(2 * c.x) - 1 - x : x;
                const int fromY = c.angle == 0 || c.angle == 180 ? int(2 * c.y) - 1 - y : y;
                const bool kept = c.angle != 30 && Kept(x, y, c.x, c.y, c.angle);
                // The reflection and its neighbours: the fill side may reach a
                // pixel past the line, its reflections shifted with it.
                bool compare = true;
                for (int d = -1; d <= 1 && c.angle != 30 && !kept; ++d) {
                    compare =
                        compare && (c.angle == 90 ? inRange(fromX + d, fromY) : inRange(fromX, fromY + d));
                }
                const size_t i = (size_t(y) * size_t(extent.width) + size_t(x)) * 4;
                for (size_t k = i; k < i + 4 && compare; ++k) {
                    differences.Add(mirrored[k], expected[k]);
                }
                compared += compare && !kept;
            }
        }
        EXPECT_GT(compared, count / 4) << "too few mirrored pixels compared";
        std::printf("%s %g to %g, pivot %g, %g angle %d: float to nearest - bytes: %s\n", c.format, c.low,
                    c.high, c.x, c.y, c.angle, differences.Text().c_str());
        EXPECT_LE(differences.largest, c.levels) << differences.Text();
    }
}

// A float file's floats as the loader hands them over, premultiplied as an
// EXR holds them, and whether the file holds float (not half) channels.
bool LoadPremultipliedFloats(const fs::path &path, const GeglRectangle &extent, std::vector<float> *out,
                             bool *isFloat) {
    GeglNode *graph = gegl_node_new();
    GeglNode *load = gegl_node_new_child(graph, "operation", "gegl:load", "path", path.c_str(), nullptr);
    GeglBuffer *buffer = nullptr;
    GeglNode *sink = gegl_node_new_child(graph, "operation", "gegl:buffer-sink", "buffer", &buffer, nullptr);
    gegl_node_link(load, sink);
    gegl_node_process(sink);
    g_object_unref(graph);
    if (buffer == nullptr) {
        return false;
    }
    const GeglRectangle *read = gegl_buffer_get_extent(buffer);
    const bool sized = read->width == extent.width && read->height == extent.height;
    if (sized) {
        const Babl *format = gegl_buffer_get_format(buffer);
        *isFloat = babl_format_get_type(format, 0) == babl_type("float");
        out->resize(size_t(extent.width) * size_t(extent.height) * 4);
        gegl_buffer_get(buffer, read, 1.0, babl_format("RaGaBaA float"), out->data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
    }
    g_object_unref(buffer);
    return sized;
}

// An EXR of linear float RGBA through the gegl program: the kept side comes
// out as the file's floats bit for bit (as GEGL reads them: its saver and
// loader convert between formats, which moves the image's floats in their
// last bits once, and then no more), values past 0 and 1 are not clipped,
// and where a line along a pixel edge mirrors whole pixels onto whole pixels
// each filled pixel is its reflection times the fade (to a float's error
// through the perceptual values the operation averages).
TEST_F(GeglGraph, AFloatExrThroughTheGeglProgramKeepsItsValuesAndMirrorsThem) {
    if (std::string(VITRELLE_GEGL_PROGRAM).empty() || !fs::exists(VITRELLE_GEGL_PROGRAM)) {
        GTEST_SKIP() << "the gegl program is not installed (Debian package gegl)";
    }
    if (gegl_has_operation("gegl:exr-save") == FALSE || gegl_has_operation("gegl:exr-load") == FALSE) {
        GTEST_SKIP() << "this GEGL reads or writes no EXR files (gegl:exr-load, gegl:exr-save)";
    }
    const GeglRectangle extent = {0, 0, 40, 24};
    const size_t count = size_t(extent.width) * size_t(extent.height);
    // Premultiplied, alpha 0.25 to 1, straight colour -0.5 to 2.5.
    std::vector<float> values(count * 4);
    for (int y = 0; y < extent.height; ++y) {
        for (int x = 0; x < extent.width; ++x) {
            float *p = &values[(size_t(y) * size_t(extent.width) + size_t(x)) * 4];
            const float alpha = 0.25f + 0.75f * float((x * 7 + y * 3) % 11) / 10.0f;
            for (int k = 0; k < 3; ++k) {
                p[k] = alpha * (-0.5f + 3.0f * float((x * (k + 2) + y * (5 - k)) % 13) / 12.0f);
            }
            p[3] = alpha;
        }
    }
    const fs::path folder = fs::temp_directory_path() / ("vitrelle-exr-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path in = folder / "in.exr";
    const Babl *premultiplied = babl_format("RaGaBaA float");
    GeglBuffer *image = gegl_buffer_new(&extent, premultiplied);
    gegl_buffer_set(image, &extent, 0, premultiplied, values.data(), GEGL_AUTO_ROWSTRIDE);
    GeglNode *save = gegl_node_new_child(graph_, "operation", "gegl:exr-save", "path", in.c_str(), nullptr);
    gegl_node_link(Read(image), save);
    gegl_node_process(save);
    g_object_unref(image);
    std::vector<float> stored;
    bool isFloat = false;
    ASSERT_TRUE(LoadPremultipliedFloats(in, extent, &stored, &isFloat)) << "no EXR written to " << in;
    ASSERT_TRUE(isFloat) << "the EXR does not hold floats";

    // Lines along a column's edge, filling right of it from a left side that
    // reaches as far: there the engine mirrors whole pixels onto whole pixels.
    struct Case {
        int pivot;  // x: the line is the pixel edge there
        double fade;
    } cases[] = {{20, 0.75}, {14, 1}, {26, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "pivot " << c.pivot << " fade " << c.fade);
        const fs::path out = folder / "out.exr";
        const CommandRun run =
            RunCommand(std::string(VITRELLE_GEGL_ENVIRONMENT) + " " + Quoted(VITRELLE_GEGL_PROGRAM) + " -i " +
                       Quoted(in) + " -o " + Quoted(out) + " -- vitrelle:mirror centre=false pivot-x=" +
                       std::to_string(c.pivot) + " pivot-y=11.5 angle=90 fade=" + Number(c.fade));
        ASSERT_TRUE(Exited(run, 0)) << run.output;
        std::vector<float> result;
        ASSERT_TRUE(LoadPremultipliedFloats(out, extent, &result, &isFloat)) << run.output;
        EXPECT_TRUE(isFloat) << "the result is not written in float";
        size_t kept = 0, keptChanged = 0, filled = 0, off = 0;
        float highest = 0, lowest = 0;
        double worst = 0;
        for (int y = 0; y < extent.height; ++y) {
            for (int x = 0; x < extent.width; ++x) {
                const size_t i = (size_t(y) * size_t(extent.width) + size_t(x)) * 4;
                if (Kept(x, y, c.pivot, 0, 90)) {
                    ++kept;
                    keptChanged += std::memcmp(&result[i], &stored[i], 4 * sizeof(float)) != 0;
                    continue;
                }
                // Whole pixels off the line and the image's borders, whose
                // boxes lie on the image.
                const int from = 2 * c.pivot - 1 - x;
                if (x < c.pivot + 1 || y < 1 || y > extent.height - 2 || std::min(x, from) < 1 ||
                    std::max(x, from) > extent.width - 2) {
                    continue;
                }
                ++filled;
                const size_t j = (size_t(y) * size_t(extent.width) + size_t(from)) * 4;
                for (int k = 0; k < 4; ++k) {
                    const double expected = c.fade * stored[j + size_t(k)];
                    const double difference = std::fabs(result[i + size_t(k)] - expected);
                    worst = std::max(worst, difference);
                    off += difference > 1e-5 * std::max(1.0, std::fabs(expected));
                    highest = std::max(highest, result[i + size_t(k)]);
                    lowest = std::min(lowest, result[i + size_t(k)]);
                }
            }
        }
        EXPECT_GT(kept, count / 4);
        EXPECT_EQ(keptChanged, 0u) << "pixels of the kept side changed, of " << kept;
        EXPECT_GT(filled, count / 8);
        EXPECT_EQ(off, 0u) << "filled values off their reflection, the worst by " << worst;
        // The values of the input past 0 and 1 reach the fill side whole.
        EXPECT_GT(highest, 1.0f) << "values above 1 were clipped";
        EXPECT_LT(lowest, 0.0f) << "values below 0 were clipped";
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// GLib's messages of one render, caught.
struct CaughtMessages {
    static void Catch(const gchar *, GLogLevelFlags, const gchar *message, gpointer user) {
        *static_cast<std::string *>(user) += std::string(message) + "\n";
    }
};

// An infinite plane has no centre and cannot be held whole.
TEST_F(GeglGraph, AnInfinitePlanePassesThroughUnchanged) {
    GeglColor *blue = gegl_color_new("rgba(0.1, 0.2, 0.9, 0.5)");
    GeglNode *fill = gegl_node_new_child(graph_, "operation", "gegl:color", "value", blue, nullptr);
    g_object_unref(blue);
    GeglNode *mirror = Mirror(fill, 30);
    const GeglRectangle box = gegl_node_get_bounding_box(mirror);
    EXPECT_TRUE(gegl_rectangle_is_infinite_plane(&box));
    std::string messages;
    const GLogFunc previous = g_log_set_default_handler(CaughtMessages::Catch, &messages);
    const GeglRectangle far = {-100000, 70000, 16, 8};
    EXPECT_EQ(Render(mirror, far), Render(fill, far));
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(messages, "");
}

// An image too large for memory fails the render with a warning instead of
// passing the input off as the result.
TEST_F(GeglGraph, AnImageTooLargeForMemoryFailsTheRenderWithAWarning) {
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    if (overcommit >> mode && mode == 1) {
        GTEST_SKIP() << "the kernel grants any allocation (vm.overcommit_memory = 1)";
    }
    // 4 TB of pixels: more than any machine here has, and than ASan's largest
    // allocation. GEGL keeps an unwritten buffer as shared empty tiles.
    const GeglRectangle huge = {0, 0, 1000000, 1000000};
    GeglBuffer *empty = gegl_buffer_new(&huge, babl_format(kPremultiplied));
    GeglNode *mirror = Mirror(Read(empty), 30);
    std::string messages;
    const GLogFunc previous = g_log_set_default_handler(CaughtMessages::Catch, &messages);
    Render(mirror, GeglRectangle{0, 0, 8, 8});
    g_log_set_default_handler(previous, nullptr);
    g_object_unref(empty);
    EXPECT_NE(messages.find("vitrelle:mirror: no memory for a 1000000 x 1000000 image"), std::string::npos)
        << messages;
}

}  // namespace
