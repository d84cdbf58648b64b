// Pixel buffers the reference host owns: the current image, layers, and the
// buffers the plug-in asks for.
#ifndef VITRELLE_HOST_IMAGE_H
#define VITRELLE_HOST_IMAGE_H

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vitrelle/host_api.h"

namespace vitrelle::host {

// Byte positions of the three colours and alpha inside a 4-byte pixel.
struct PixelLayout {
    uint8_t channel0 = 0;
    uint8_t channel1 = 1;
    uint8_t channel2 = 2;
    uint8_t alpha = 3;
    bool operator==(const PixelLayout &) const = default;
};

// Largest image the host makes, in pixels; keeps every byte count well inside 32 bits of rows.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// The largest image the host reads: kMaxImagePixels unless the user lowered it (--max-pixels).
int64_t MaxImagePixels();
// Held to 1 .. kMaxImagePixels.
void SetMaxImagePixels(int64_t pixels);
// The most bytes an image file is read to: 8 bytes a pixel of the limit (16-bit RGBA, uncompressed)
// and 64 MiB for its metadata.
int64_t MaxImageFileBytes();

// An ImageBuffer with its own storage. Never moved once made: the plug-in
// holds the ImageBuffer's address.
class HostImage {
  public:
    static std::unique_ptr<HostImage> Create(int32_t width, int32_t height, PixelLayout layout);
    // Like Create, the pixels left unset: for a buffer filled whole at once, whose pages then cost
    // nothing until they are written.
    static std::unique_ptr<HostImage> CreateUnfilled(int32_t width, int32_t height, PixelLayout layout);
    HostImage(const HostImage &) = delete;
    HostImage &operator=(const HostImage &) = delete;

    std::unique_ptr<HostImage> Clone() const;
    void CopyPixelsFrom(const HostImage &other);

    ImageBuffer *buffer() { return &buffer_; }
    const ImageBuffer *buffer() const { return &buffer_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    PixelLayout layout() const { return layout_; }
    uint8_t *pixels() { return storage_.data(); }
    const uint8_t *pixels() const { return storage_.data(); }
    size_t byteCount() const { return storage_.size(); }
    // The pixel at (x, y) as stored, or nullptr outside the image.
    const uint8_t *PixelAt(int64_t x, int64_t y) const;

  private:
    // Leaves elements uninitialised where the vector would value-initialise them.
    template <typename T>
    struct UnfilledAllocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = UnfilledAllocator<U>;
        };
        template <typename U>
        void construct(U *p) noexcept {
            ::new (static_cast<void *>(p)) U;
        }
        template <typename U, typename... Args>
        void construct(U *p, Args &&...args) {
            ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
        }
    };

    HostImage(int32_t width, int32_t height, PixelLayout layout, bool zeroed);
    static void VT_CDECL Fill(ImageBuffer *buffer, int32_t value);

    ImageBuffer buffer_{};
    int32_t width_;
    int32_t height_;
    PixelLayout layout_;
    std::vector<uint8_t, UnfilledAllocator<uint8_t>> storage_;
};

}  // namespace vitrelle::host

#endif
