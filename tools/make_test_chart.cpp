// Draws the bundled sample: a test chart with colour gradients, fine
// text-like strokes, a grid, and a transparent window with a soft edge.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/imageio/image_io.h"

using vitrelle::host::HostImage;
using vitrelle::host::PixelLayout;

namespace {

// A 5 x 7 pixel font for the few letters the chart writes.
const char *Glyph(char c) {
    // Each string is 35 cells, read row by row from the top, five to a row, with '1' for ink. The
    // cell at column gx, row gy is index gy * 5 + gx, so an added glyph must keep that length.
    switch (c) {
        case 'V':
            return "10001100011000110001100010101000100";
        case 'I':
            return "01110001000010000100001000010001110";
        case 'T':
            return "11111001000010000100001000010000100";
        case 'R':
            return "11110100011000111110101001001010001";
        case 'E':
            return "11111100001000011110100001000011111";
        case 'L':
            return "10000100001000010000100001000011111";
        case 'A':
            return "01110100011000111111100011000110001";
        case 'M':
            return "10001110111010110101100011000110001";
        case 'O':
            return "01110100011000110001100011000101110";
        case 'G':
            return "01110100011000010111100011000101111";
        case 'S':
            return "01111100001000001110000010000111110";
        case '0':
            return "01110100111010110101110011000101110";
        case '1':
            return "00100011000010000100001000010001110";
        case '2':
            return "01110100010000100110010001000011111";
        // A space lands here and draws nothing, yet still takes up a full character cell.
        default:
            return "00000000000000000000000000000000000";
    }
}

}  // namespace

// Later layers overwrite earlier ones, so the order matters: hue sweep, grey ramp, grid,
// lettering, and last the window, which changes alpha alone. Exit status is 2 for a wrong argument
// count and 1 when the image can't be written.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_chart OUT.png\n");
        return 2;
    }
    const int width = 640, height = 480;
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    // Clips to the canvas and replaces the pixel outright, alpha included; nothing is blended.
    auto put = [&](int x, int y, int r, int g, int b, int a) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b), p[3] = uint8_t(a);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Hue sweep left to right, darkening downwards.
            double h = 6.0 * x / width, shade = 1.0 - 0.6 * y / height;
            // With h running from 0 to just under 6, each channel is a clipped tent. At x = 320, h
            // is 3, giving r = -1, g = 1, b = 1, which clamps to cyan.
            double r = std::fabs(h - 3) - 1, g = 2 - std::fabs(h - 2), b = 2 - std::fabs(h - 4);
            auto clamp = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
            put(x, y, int(255 * clamp(r) * shade), int(255 * clamp(g) * shade), int(255 * clamp(b) * shade),
                255);
        }
    }
    // Grey ramp and grid.
    for (int y = 400; y < 440; ++y)
        for (int x = 0; x < width; ++x)
            put(x, y, x * 255 / (width - 1), x * 255 / (width - 1), x * 255 / (width - 1), 255);
    // Drawn after the ramp so that the lines cross it too.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x % 64 == 0 || y % 64 == 0) put(x, y, 255, 255, 255, 255);
    // Lettering, three sizes, black on a white strip.
    for (int y = 20; y < 130; ++y)
        for (int x = 20; x < 620; ++x) put(x, y, 250, 250, 245, 255);
    const std::string lines[] = {"VITRELLE", "MIRROR TEST", "GLASS 2012"};
    int top = 26;
    for (int line = 0; line < 3; ++line) {
        // Scales are 6, 4 and 2, so the lines start at y = 26, 78 and 114. The last ends at 128,
        // just inside the white strip, which stops at 130.
        int scale = 6 - line * 2;
        int left = 30;
        for (char c : lines[line]) {
            const char *bits = Glyph(c);
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (bits[gy * 5 + gx] == '1')
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx)
                                put(left + gx * scale + sx, top + gy * scale + sy, 20, 20, 30, 255);
            // Five glyph columns plus one blank column.
            left += 6 * scale;
        }
        top += 8 * scale + 4;
    }
    // A transparent window with a soft edge and a half-transparent ring.
    const double cx = 470, cy = 270, radius = 70;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Measured from the pixel's centre, hence the 0.5.
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
            if (d < radius) {
                p[3] = 0;
            } else if (d < radius + 12) {
                // Alpha climbs from 0 at the window's rim towards 255; at d = 76 it is 255 * 6 /
                // 12, stored as 127.
                p[3] = uint8_t(255 * (d - radius) / 12);
            } else if (d < radius + 24) {
                p[3] = 160;
            }
        }
    }
    auto image = HostImage::Create(width, height, PixelLayout{});
    // Up to here the colours are not scaled by alpha, even inside the window.
    vitrelle::host::Premultiply(rgba.data(), image.get());
    std::string error;
    if (!vitrelle::host::WriteImage(argv[1], *image, &error)) {
        std::fprintf(stderr, "make_test_chart: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
