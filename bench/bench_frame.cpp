#include "bench/bench_frame.h"

#include <tbb/info.h>

#include <cstring>
#include <map>
#include <mutex>

#include "mirror/render_mirror.h"
#include "tests/common/test_images.h"

namespace vitrelle::bench {

namespace {

const uint8_t kMarker[4] = {255, 255, 255, 1};

void VT_CDECL FillBuffer(ImageBuffer *buffer, int32_t value) {
    std::memset(buffer->pixels, value, size_t(buffer->width) * size_t(buffer->height) * 4);
}

HostWord VT_CDECL BenchService(FilterRecord *record, int32_t code, HostWord *block) {
    if (code != HS_ROW_LOOP) {
        return 0;
    }
    host::RowLoop *loop = nullptr;
    std::memcpy(&loop, record->hostData0, sizeof(loop));
    loop->Run(reinterpret_cast<RowFunction>(block[0]), block[1], block[2], reinterpret_cast<void *>(block[3]));
    return 1;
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
    frame->destPixels = frame->sourcePixels;
    frame->source = BufferOver(frame->sourcePixels, width, height);
    frame->dest = BufferOver(frame->destPixels, width, height);
    return frame;
}

void InitBenchHost(BenchHost *host, host::RowLoop *loop) {
    std::memset(&host->record, 0, sizeof(host->record));
    host->record.hostVersionMajor = 6;
    host->record.hostVersionMinor = 0;
    host->record.hostService = BenchService;
    host->loop = loop;
    std::memcpy(host->record.hostData0, &loop, sizeof(loop));
}

host::RowLoop &LoopFor(int threads) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<host::RowLoop>> loops;
    std::lock_guard<std::mutex> lock(mutex);
    auto &loop = loops[threads];
    if (!loop) {
        loop = std::make_unique<host::RowLoop>(threads, 0);
    }
    return *loop;
}

int AllCores() {
    return tbb::info::default_concurrency();
}

void Render(Frame *frame, BenchHost *host, MirrorSettings *settings, const MirrorCase &mirror) {
    settings->fade = mirror.fade;
    settings->angle = mirror.angle;
    RenderMirror(&host->record, &frame->source, &frame->dest, settings, frame->width * 0.5, frame->height * 0.5,
                 mirror.angle);
}

FillRows FindFillRows(Frame *frame, const MirrorCase &mirror, MirrorSettings *lineOut) {
    FillWithMarker(&frame->destPixels);
    BenchHost host;
    InitBenchHost(&host, &LoopFor(1));
    MirrorSettings settings{};
    Render(frame, &host, &settings, mirror);
    FillRows rows;
    rows.first.assign(size_t(frame->height), -1);
    rows.last.assign(size_t(frame->height), -1);
    for (int32_t y = 0; y < frame->height; ++y) {
        const uint8_t *row = frame->destPixels.data() + size_t(y) * size_t(frame->width) * 4;
        for (int32_t x = 0; x < frame->width; ++x) {
            if (IsMarker(row + size_t(x) * 4)) {
                continue;
            }
            if (rows.first[size_t(y)] < 0) {
                rows.first[size_t(y)] = x;
            }
            rows.last[size_t(y)] = x;
            ++rows.pixels;
        }
    }
    if (lineOut != nullptr) {
        *lineOut = settings;
    }
    frame->destPixels = frame->sourcePixels;
    return rows;
}

}  // namespace vitrelle::bench
