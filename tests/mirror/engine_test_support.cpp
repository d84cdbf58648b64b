/*
 * Builds guarded test images and plays the host for the engine under test. An image keeps its
 * pixels between two stretches of patterned bytes, so that a write just outside them can be found
 * afterwards, and its buffer points into its own storage. InitHost puts the host's address into
 * the record; TestService reads it back when called, logs the row loop and runs the row function
 * over shares of the rows. InitHost must therefore come before the record is used, and the host
 * must stay at its address.
 */
#include "engine_test_support.h"

#include <cstring>

#include "plugin/mirror_settings.h"

int gFillCalls = 0;

namespace {

// The pattern depends on the byte's index in the whole storage, so no expected copy has to be
// kept: index 0 gives 11, index 1 gives 48, and index 64 gives 2379, which is 75 in a byte.
uint8_t GuardByte(size_t index) {
    return static_cast<uint8_t>(index * 37u + 11u);
}

size_t PixelBytes(const ImageBuffer &buffer) {
    if (buffer.width <= 0 || buffer.height <= 0) {
        return 0;
    }
    return static_cast<size_t>(buffer.width) * static_cast<size_t>(buffer.height) * 4u;
}

void VT_CDECL FillBuffer(ImageBuffer *buffer, int32_t value) {
    // Counted before the size and pointer are tested, so filling an empty image counts too.
    ++gFillCalls;
    const size_t bytes = PixelBytes(*buffer);
    if (bytes > 0 && buffer->pixels != nullptr) {
        std::memset(buffer->pixels, value, bytes);
    }
}

// Rows are packed without padding: in an image 5 wide, pixel (2, 1) starts at byte (5 + 2) * 4 =
// 28. Callers must keep x and y inside the image.
uint8_t *PixelAddress(const TestImage &image, int32_t x, int32_t y) {
    return image.buffer.pixels + (static_cast<size_t>(y) * image.buffer.width + x) * 4u;
}

HostWord VT_CDECL TestService(FilterRecord *record, int32_t code, HostWord *block) {
    TestHost *host = nullptr;
    std::memcpy(&host, record->hostData0, sizeof(host));
    if (code != HS_ROW_LOOP) {
        ++host->otherMessages;
        return 0;
    }
    RowLoopBlock copy;
    // Takes all eight words, so the caller's block must hold that many. The loop is logged before
    // the range is tested, so an empty range is recorded as well.
    std::memcpy(copy.words, block, sizeof(copy.words));
    host->rowLoops.push_back(copy);
    RowFunction function = reinterpret_cast<RowFunction>(block[0]);
    const int64_t first = block[1];
    const int64_t last = block[2];
    void *user = reinterpret_cast<void *>(block[3]);
    if (host->captureLine && user != nullptr) {
        const MirrorSettings *settings = static_cast<const MirrorSettings *>(user);
        std::memcpy(host->pivotSeen, settings->pivotPoint, sizeof(host->pivotSeen));
        std::memcpy(host->normalSeen, settings->lineNormal, sizeof(host->normalSeen));
    }
    const int64_t share = host->shareRows > 0 ? host->shareRows : last - first + 1;
    if (last < first) {
        return 0;
    }
    std::vector<std::pair<int64_t, int64_t>> shares;
    // Shares include both their ends: rows 0 to 9 in shares of 4 become 0-3, 4-7 and 8-9.
    for (int64_t start = first; start <= last; start += share) {
        const int64_t end = start + share - 1 < last ? start + share - 1 : last;
        shares.emplace_back(start, end);
    }
    if (host->lastShareFirst) {
        for (size_t i = shares.size(); i-- > 0;) {
            function(7, static_cast<int32_t>(shares[i].first), static_cast<int32_t>(shares[i].second), user);
        }
    } else {
        for (const auto &range : shares) {
            function(7, static_cast<int32_t>(range.first), static_cast<int32_t>(range.second), user);
        }
    }
    return 0;
}

}  // namespace

TestImage MakeImage(int32_t width, int32_t height, ChannelLayout layout) {
    TestImage image;
    std::memset(&image.buffer, 0, sizeof(image.buffer));
    image.buffer.width = width;
    image.buffer.height = height;
    image.buffer.channel0 = layout.c0;
    image.buffer.channel1 = layout.c1;
    image.buffer.channel2 = layout.c2;
    image.buffer.alphaChannel = layout.alpha;
    image.buffer.fill = FillBuffer;
    const size_t bytes = PixelBytes(image.buffer);
    // An empty image still gets both guards, 128 bytes in all, and its pixel pointer then stands
    // at the second one.
    image.storage.resize(bytes + 2 * kGuardBytes);
    for (size_t i = 0; i < image.storage.size(); ++i) {
        image.storage[i] = GuardByte(i);
    }
    std::memset(image.storage.data() + kGuardBytes, 0, bytes);
    image.buffer.pixels = image.storage.data() + kGuardBytes;
    return image;
}

TestImage CopyImage(const TestImage &image) {
    TestImage copy = image;
    // The copied buffer still points into the original's storage; without this, writes to the copy
    // would change the original.
    copy.buffer.pixels = copy.storage.data() + kGuardBytes;
    return copy;
}

bool GuardsIntact(const TestImage &image) {
    const size_t bytes = PixelBytes(image.buffer);
    for (size_t i = 0; i < kGuardBytes; ++i) {
        // The second guard continues the numbering of the storage: with a single pixel it starts
        // at index 64 + 4 = 68.
        const size_t after = kGuardBytes + bytes + i;
        if (image.storage[i] != GuardByte(i) || image.storage[after] != GuardByte(after)) {
            return false;
        }
    }
    return true;
}

Pixel GetPixel(const TestImage &image, int32_t x, int32_t y) {
    const uint8_t *p = PixelAddress(image, x, y);
    const ImageBuffer &b = image.buffer;
    return Pixel{p[b.channel0], p[b.channel1], p[b.channel2], p[b.alphaChannel]};
}

void SetPixel(TestImage *image, int32_t x, int32_t y, Pixel pixel) {
    uint8_t *p = PixelAddress(*image, x, y);
    const ImageBuffer &b = image->buffer;
    p[b.channel0] = pixel.c0;
    p[b.channel1] = pixel.c1;
    p[b.channel2] = pixel.c2;
    p[b.alphaChannel] = pixel.alpha;
}

void FillImage(TestImage *image, Pixel pixel) {
    for (int32_t y = 0; y < image->buffer.height; ++y) {
        for (int32_t x = 0; x < image->buffer.width; ++x) {
            SetPixel(image, x, y, pixel);
        }
    }
}

void FillRandomPremultiplied(TestImage *image, std::mt19937 *random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t y = 0; y < image->buffer.height; ++y) {
        for (int32_t x = 0; x < image->buffer.width; ++x) {
            const int alpha = byte(*random);
            std::uniform_int_distribution<int> colour(0, alpha);
            SetPixel(image, x, y,
                     Pixel{static_cast<uint8_t>(colour(*random)), static_cast<uint8_t>(colour(*random)),
                           static_cast<uint8_t>(colour(*random)), static_cast<uint8_t>(alpha)});
        }
    }
}

// Compares byte counts and raw bytes, so both images need the same shape and channel layout for
// the answer to be about pixels.
bool SamePixels(const TestImage &a, const TestImage &b) {
    const size_t bytes = PixelBytes(a.buffer);
    return bytes == PixelBytes(b.buffer) && std::memcmp(a.buffer.pixels, b.buffer.pixels, bytes) == 0;
}

// Position 0 is the lowest byte of the word: 0xFF332211 with positions 2, 1, 0, 3 gives c0 0x33,
// c1 0x22, c2 0x11 and alpha 0xFF.
Pixel PixelFromWord(const ImageBuffer &buffer, uint32_t word) {
    auto byteAt = [word](uint8_t position) { return static_cast<uint8_t>(word >> (8 * position)); };
    return Pixel{byteAt(buffer.channel0), byteAt(buffer.channel1), byteAt(buffer.channel2),
                 byteAt(buffer.alphaChannel)};
}

void InitHost(TestHost *host, int32_t versionMajor, int32_t versionMinor) {
    std::memset(&host->record, 0, sizeof(host->record));
    host->record.hostVersionMajor = versionMajor;
    host->record.hostVersionMinor = versionMinor;
    host->record.hostService = TestService;
    // The host's own words of the record carry the way back to the host.
    TestHost *self = host;
    std::memcpy(host->record.hostData0, &self, sizeof(self));
    host->shareRows = 0;
    host->lastShareFirst = false;
    host->rowLoops.clear();
    host->otherMessages = 0;
    host->captureLine = false;
    host->pivotSeen[0] = host->pivotSeen[1] = 0.0;
    host->normalSeen[0] = host->normalSeen[1] = 0.0;
}
