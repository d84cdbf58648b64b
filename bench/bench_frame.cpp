/*
 * Builds frames in memory, renders the mirror over them and works out which pixels a render
 * touches. A frame owns its pixel vectors, and its two ImageBuffer views point into them, so the
 * vectors must keep their storage while the frame is in use. Render hands the engine both views
 * together with a callback that sends rows to the chosen RowLoop. FindFillRows uses the same path
 * over a marked destination and reads the result back.
 */
#include "bench/bench_frame.h"

#include <tbb/info.h>

#include <cstring>
#include <map>
#include <mutex>

#include "tests/common/test_images.h"

namespace vitrelle::bench {

namespace {

const uint8_t kMarker[4] = {255, 255, 255, 1};

void VT_CDECL FillBuffer(ImageBuffer *buffer, int32_t value) {
    std::memset(buffer->pixels, value, size_t(buffer->width) * size_t(buffer->height) * 4);
}

// The engine passes user back untyped, so it must be the RowLoop pointer that Render puts last in
// its request.
void RunOnLoop(RowFunction rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    static_cast<host::RowLoop *>(user)->Run(rows, firstRow, lastRow, rowsUser);
}

ImageBuffer BufferOver(std::vector<uint8_t> &pixels, int32_t width, int32_t height) {
    ImageBuffer buffer{};
    buffer.width = width;
    buffer.height = height;
    buffer.channel0 = 0;
    buffer.channel1 = 1;
    buffer.channel2 = 2;
    buffer.alphaChannel = 3;
    buffer.pixels = pixels.data();
    buffer.fill = FillBuffer;
    return buffer;
}

}  // namespace

void FillWithMarker(std::vector<uint8_t> *pixels) {
    for (size_t i = 0; i + 4 <= pixels->size(); i += 4) {
        std::memcpy(pixels->data() + i, kMarker, 4);
    }
}

bool IsMarker(const uint8_t *pixel) {
    return std::memcmp(pixel, kMarker, 4) == 0;
}

std::unique_ptr<Frame> MakeFrame(int32_t width, int32_t height) {
    auto frame = std::make_unique<Frame>();
    frame->width = width;
    frame->height = height;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    frame->sourcePixels.resize(bytes);
    MakeTestImage(frame->sourcePixels.data(), width, height, 1);
    // Copied before the views are made, since BufferOver takes the vector's data pointer as it is
    // then.
    frame->destPixels = frame->sourcePixels;
    frame->source = BufferOver(frame->sourcePixels, width, height);
    frame->dest = BufferOver(frame->destPixels, width, height);
    return frame;
}

void InitBenchHost(BenchHost *host, host::RowLoop *loop) {
    host->loop = loop;
}

host::RowLoop &LoopFor(int threads) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<host::RowLoop>> loops;
    std::lock_guard<std::mutex> lock(mutex);
    // A new thread count inserts a null pointer here, which the next step fills while the lock is
    // still held.
    auto &loop = loops[threads];
    if (!loop) {
        loop = std::make_unique<host::RowLoop>(threads, 0);
    }
    return *loop;
}

int AllCores() {
    return tbb::info::default_concurrency();
}

void Render(Frame *frame, BenchHost *host, MirrorWork *work, const MirrorCase &mirror) {
    const MirrorRequest request = {&frame->source, &frame->dest, frame->width * 0.5, frame->height * 0.5,
                                   mirror.angle,   mirror.fade,  RunOnLoop,          host->loop};
    if (RenderWholeImage(&request, work) == MIRROR_CLEAR) {
        FillBuffer(&frame->dest, 0);
    }
}

FillRows FindFillRows(Frame *frame, const MirrorCase &mirror, RowPassPlan *lineOut) {
    FillWithMarker(&frame->destPixels);
    BenchHost host;
    InitBenchHost(&host, &LoopFor(1));
    MirrorWork work{};
    Render(frame, &host, &work, mirror);
    FillRows rows;
    rows.first.assign(size_t(frame->height), -1);
    rows.last.assign(size_t(frame->height), -1);
    for (int32_t y = 0; y < frame->height; ++y) {
        const uint8_t *row = frame->destPixels.data() + size_t(y) * size_t(frame->width) * 4;
        for (int32_t x = 0; x < frame->width; ++x) {
            if (IsMarker(row + size_t(x) * 4)) {
                continue;
            }
            // The first unmarked column is set once, while last moves on with each one. If columns
            // 3 to 7 are written, the row gets 3 and 7 and adds 5 to pixels.
            if (rows.first[size_t(y)] < 0) {
                rows.first[size_t(y)] = x;
            }
            rows.last[size_t(y)] = x;
            ++rows.pixels;
        }
    }
    if (lineOut != nullptr) {
        *lineOut = work.plan;
    }
    // The sizes are equal, so the assignment reuses the storage that dest.pixels points to.
    frame->destPixels = frame->sourcePixels;
    return rows;
}

}  // namespace vitrelle::bench
