// Footage as an animation's input: a video file, numbered image files or the pages of a TIFF, read
// frame by frame in order, from any frame.
#ifndef VITRELLE_FOOTAGE_READER_H
#define VITRELLE_FOOTAGE_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_image.h"
#include "host/imageio/image_info.h"

namespace vitrelle::host {

// What the footage says besides its frames, for a video written from it.
struct FootageInfo {
    std::string kind;  // "video", "image sequence", "TIFF pages"
    int32_t width = 0;
    int32_t height = 0;
    int64_t frames = 0;
    int rateNum = 0;  // the input's frame rate, 0 when it has none (image files)
    int rateDen = 1;
    // libavutil's colour tags (AVCOL_*), 0 or 2 when the input leaves them unspecified.
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    int range = 0;
    std::vector<uint8_t> displayMatrix;  // rotation side data, 9 int32s, empty when none
    bool hasAudio = false;
};

class FootageReader {
  public:
    virtual ~FootageReader() = default;
    virtual const FootageInfo &info() const = 0;
    // The next Read gives frame first. False with *error.
    virtual bool Seek(int64_t first, std::string *error) = 0;
    // The next frame as premultiplied pixels into image, of the footage's size. False with *error,
    // which names the frame.
    virtual bool Read(HostImage *image, std::string *error) = 0;
    // Where the frame is in the input's time, in seconds: where its audio is.
    virtual double FrameTime(int64_t) const { return 0; }
    // Frames decoded so far, including those decoded to reach a frame sought.
    virtual int64_t decodedFrames() const = 0;
    // The straight pixels of the frame last read, when some of it is not opaque: premultiplying
    // loses colour under low alpha.
    const std::shared_ptr<const ImageInfo::StraightPixels> &straight() const { return straight_; }

  protected:
    std::shared_ptr<const ImageInfo::StraightPixels> straight_;
};

// Whether the input is footage rather than one still image: a name with a frame number, a file of
// more than one page, or a video the FFmpeg libraries demux (a one-frame image format is a still).
bool IsFootage(const std::string &path);

// Opens footage; threads bounds the decoder's threads (0: its own choice). nullptr with *error.
std::unique_ptr<FootageReader> OpenFootage(const std::string &path, PixelLayout layout, int threads,
                                           std::string *error);

}  // namespace vitrelle::host

#endif
