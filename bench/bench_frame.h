// Frames for the benchmarks: the mirror engine called directly, its rows
// handed out by the reference host's row loop.
#ifndef VITRELLE_BENCH_FRAME_H
#define VITRELLE_BENCH_FRAME_H

#include <cstdint>
#include <memory>
#include <vector>

#include "host/session/row_loop.h"
#include "mirror/mirror_engine.h"

namespace vitrelle::bench {

// A premultiplied test image and a destination that starts as its copy.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> sourcePixels;
    std::vector<uint8_t> destPixels;
    ImageBuffer source{};
    ImageBuffer dest{};
};

std::unique_ptr<Frame> MakeFrame(int32_t width, int32_t height);

// The loop a render's rows are dispatched on.
struct BenchHost {
    host::RowLoop *loop = nullptr;
};

void InitBenchHost(BenchHost *host, host::RowLoop *loop);

// One row loop per thread count, made on first use and kept for the run.
host::RowLoop &LoopFor(int threads);
// What the host calls all cores.
int AllCores();

// The mirror's fill side on each row: the columns the render writes.
struct FillRows {
    std::vector<int32_t> first;  // per row; -1 when the row is not written
    std::vector<int32_t> last;
    int64_t pixels = 0;
};

// Fills pixels with a colour above alpha, which neither the mirror nor a
// bilinear warp of premultiplied pixels writes.
void FillWithMarker(std::vector<uint8_t> *pixels);
bool IsMarker(const uint8_t *pixel);

struct MirrorCase {
    double angle;
    double fade;
};

// Renders the frame once, with the line through its centre.
void Render(Frame *frame, BenchHost *host, MirrorWork *work, const MirrorCase &mirror);
// The columns one render writes, found by rendering over a destination no
// premultiplied pixel can equal; the destination is a copy of the source again after.
FillRows FindFillRows(Frame *frame, const MirrorCase &mirror, RowPassPlan *lineOut);

}  // namespace vitrelle::bench

#endif
