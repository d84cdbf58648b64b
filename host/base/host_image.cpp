/*
 * Makes images of four bytes a pixel and ties each one's ImageBuffer to the vector that owns its
 * bytes. Both factories check the size and return null for a bad one before the constructor
 * allocates and fills in the buffer's fields. Code that holds only the ImageBuffer can then clear
 * or colour it through the fill pointer. The adjustable limit is separate: creation is bounded by
 * kMaxImagePixels alone.
 */
#include "host/base/host_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vitrelle::host {

namespace {
std::atomic<int64_t> maxImagePixels{kMaxImagePixels};
}  // namespace

int64_t MaxImagePixels() {
    // Relaxed order is enough, as no other data is published through this number.
    return maxImagePixels.load(std::memory_order_relaxed);
}

void SetMaxImagePixels(int64_t pixels) {
    maxImagePixels.store(std::clamp<int64_t>(pixels, 1, kMaxImagePixels), std::memory_order_relaxed);
}

int64_t MaxImageFileBytes() {
    // At the default limit of 2^28 pixels this is 2^31 + 2^26 = 2214592512 bytes, hence the 64-bit
    // arithmetic.
    return MaxImagePixels() * 8 + (int64_t{64} << 20);
}

namespace {
// The fill operation only receives the ImageBuffer, so each buffer remembers
// its capacity in its host words; the plug-in never touches them.
constexpr int kCapacityWord = 0;
}  // namespace

std::unique_ptr<HostImage> HostImage::Create(int32_t width, int32_t height, PixelLayout layout) {
    // Widened before multiplying: 65536 x 65536 would overflow 32 bits instead of being refused.
    if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxImagePixels) {
        return nullptr;
    }
    return std::unique_ptr<HostImage>(new HostImage(width, height, layout, true));
}

std::unique_ptr<HostImage> HostImage::CreateUnfilled(int32_t width, int32_t height, PixelLayout layout) {
    if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxImagePixels) {
        return nullptr;
    }
    return std::unique_ptr<HostImage>(new HostImage(width, height, layout, false));
}

HostImage::HostImage(int32_t width, int32_t height, PixelLayout layout, bool zeroed)
    : width_(width), height_(height), layout_(layout) {
    if (zeroed) {
        storage_.assign(size_t(width) * size_t(height) * 4, 0);
    } else {
        // The allocator's argument-free construct leaves these bytes indeterminate, so they must
        // be written before they are read.
        storage_.resize(size_t(width) * size_t(height) * 4);
    }
    buffer_.width = width;
    buffer_.height = height;
    buffer_.channel0 = layout.channel0;
    buffer_.channel1 = layout.channel1;
    buffer_.channel2 = layout.channel2;
    buffer_.alphaChannel = layout.alpha;
    buffer_.pixels = storage_.data();
    // Fits in 32 bits, since the factories allow at most 2^28 pixels.
    buffer_.hostData[kCapacityWord] = static_cast<uint32_t>(int64_t{width} * height);
    buffer_.fill = &HostImage::Fill;
}

std::unique_ptr<HostImage> HostImage::Clone() const {
    auto copy = CreateUnfilled(width_, height_, layout_);
    copy->CopyPixelsFrom(*this);
    return copy;
}

void HostImage::CopyPixelsFrom(const HostImage &other) {
    // Copies the leading bytes both images have, without comparing shapes; rows line up only when
    // the widths match.
    std::memcpy(storage_.data(), other.storage_.data(), std::min(storage_.size(), other.storage_.size()));
}

const uint8_t *HostImage::PixelAt(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return nullptr;
    }
    return storage_.data() + (size_t(y) * size_t(width_) + size_t(x)) * 4;
}

void VT_CDECL HostImage::Fill(ImageBuffer *buffer, int32_t value) {
    if (buffer == nullptr || buffer->pixels == nullptr) {
        return;
    }
    // The allocated size, so the extent does not depend on the buffer's width and height fields.
    const size_t pixels = buffer->hostData[kCapacityWord];
    uint8_t word[4];
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int k = 0; k < 4; ++k) {
        // Lowest byte first on any machine: 0x11223344 is stored as 44 33 22 11.
        word[k] = static_cast<uint8_t>(bits >> (8 * k));
    }
    uint8_t *out = buffer->pixels;
    if (bits == 0) {
        std::memset(out, 0, pixels * 4);
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(out + i * 4, word, 4);
    }
}

}  // namespace vitrelle::host
