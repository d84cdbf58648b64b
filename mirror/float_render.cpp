/*
 * Renders the mirror's fill side in float by borrowing the 8-bit engine's geometry and then
 * sampling the rows itself. RenderWholeImageFloat gives RenderWholeImage a dispatch, CaptureRows,
 * that keeps the plan and the row range instead of running them. FloatRows then walks that range,
 * and FloatRow writes each run that FindRowRun reports, one SampleAreaFloat box per pixel. The
 * plan points into the caller's work record and the FloatPass lives on the stack, so a dispatcher
 * must have finished every row before it returns.
 */
#include "mirror/float_render.h"

#include <cmath>

#include "mirror/box_sums.h"
#include "mirror/row_pass.h"

// The runs and the boxes are the 8-bit pass's own (FindRowRun, SumBox); only
// what is made of a box's sums differs.

namespace {

const double kEdgeTolerance = kBoxEdgeTolerance;

// Rounds the fade down to a whole number of 256ths within 0..1: 0.7 gives 179.2, so 179 / 256 =
// 0.69921875.
double FadeScale(double fade) {
    const double scaled = fade * 256.0;
    // Written as a negation so that NaN ends up at 0 too.
    if (!(scaled > 0.0)) {
        return 0.0;
    }
    if (scaled >= 256.0) {
        return 1.0;
    }
    return std::floor(scaled) / 256.0;
}

// SampleArea's box over float pixels; out in red, green, blue, alpha order.
void SampleAreaFloat(const FloatImage &source, double centreX, double centreY, double side, double out[4]) {
    // Cleared first, so that both early returns below leave a transparent pixel.
    for (int k = 0; k < 4; ++k) {
        out[k] = 0.0;
    }
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(side)) {
        return;
    }
    const unsigned position[4] = {source.position[0] & 3u, source.position[1] & 3u, source.position[2] & 3u,
                                  source.position[3] & 3u};
    double total[4] = {0.0, 0.0, 0.0, 0.0};
    double area = 0.0;
    if (!SumBox(source.pixels, source.width, source.height, source.rowFloats, position, centreX, centreY,
                side, side, total, &area)) {
        return;
    }
    // The whole box's area divides the sums, so a part off the image dilutes them: a box of side 2
    // centred on the left border covers 2 of its 4 pixels and yields half the colour. SumBox makes
    // each side at least 1, so the area is never zero.
    const double reciprocal = 1.0 / area;
    for (int k = 0; k < 4; ++k) {
        out[k] = total[k] * reciprocal;
    }
}

struct FloatPass {
    const RowPassPlan *plan;
    const FloatImage *source;
    FloatImage *dest;
    double fadeScale;
};

// One row's run as the 8-bit row pass finds it, sampled as ResampleSpan
// would.
void FloatRow(const FloatPass &pass, int64_t row) {
    const RowPassPlan *plan = pass.plan;
    RowRun run;
    // A row without a run keeps what the destination already holds.
    if (!FindRowRun(*plan, row, &run)) {
        return;
    }
    // As BeginSpan sets out a cursor.
    const double intervals = static_cast<double>(run.count - 1);
    const double dx = run.endX - run.startX;
    const double dy = run.endY - run.startY;
    // The steps divide by one less than the count so that the last sample falls on the run's end,
    // while the side divides by the count itself: 5 pixels from x = 10 to 18 on a level line step
    // by 2 with boxes of side 1.6. In a run of one pixel the steps are not finite, but they are
    // added only after its sole sample.
    const double stepX = dx / intervals;
    const double stepY = dy / intervals;
    const double side = std::sqrt(dx * dx + dy * dy) / static_cast<double>(static_cast<int32_t>(run.count));
    const double imageWidth = plan->width;
    const double imageHeight = plan->height;
    const FloatImage &dest = *pass.dest;
    float *out = dest.pixels + row * dest.rowFloats + run.column * 4;
    double x = run.startX;
    double y = run.startY;
    for (int64_t i = 0; i < run.count; ++i, out += 4) {
        double sample[4] = {0.0, 0.0, 0.0, 0.0};
        // A position off the image, or NaN, is still written, as transparent black over the copied
        // source.
        if (x >= -kEdgeTolerance && x <= imageWidth && y >= -kEdgeTolerance && y <= imageHeight) {
            SampleAreaFloat(*pass.source, x, y, side, sample);
        }
        // Alpha fades with the colours, as premultiplied pixels need.
        for (int k = 0; k < 4; ++k) {
            out[dest.position[k] & 3u] = static_cast<float>(sample[k] * pass.fadeScale);
        }
        x += stepX;
        y += stepY;
    }
}

int32_t VT_CDECL FloatRows(int32_t, int32_t firstRow, int32_t lastRow, void *user) {
    const FloatPass *pass = static_cast<const FloatPass *>(user);
    // The 64-bit counter lets the inclusive range end at INT32_MAX without overflowing.
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        FloatRow(*pass, row);
    }
    return 1;
}

// Takes the rows the 8-bit pass would be handed without running it: the
// float pass runs them instead, once the plan is whole.
struct Capture {
    const RowPassPlan *plan;
    int32_t firstRow;
    int32_t lastRow;
};

void CaptureRows(RowFunction, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    Capture *capture = static_cast<Capture *>(user);
    // RenderWholeImage passes its plan as the row function's user pointer; this cast depends on
    // that.
    capture->plan = static_cast<const RowPassPlan *>(rowsUser);
    capture->firstRow = firstRow;
    capture->lastRow = lastRow;
}

}  // namespace

int32_t RenderWholeImageFloat(const FloatMirrorRequest *request, MirrorWork *work) {
    if (request == nullptr || work == nullptr || request->source == nullptr || request->dest == nullptr) {
        return MIRROR_NOTHING;
    }
    const FloatImage &source = *request->source;
    const FloatImage &dest = *request->dest;
    if (source.width != dest.width || source.height != dest.height || source.pixels == nullptr ||
        dest.pixels == nullptr || source.width <= 0 || source.height <= 0) {
        return MIRROR_NOTHING;
    }
    // The line and the halves come from the 8-bit engine, which reads only
    // the images' sizes for them.
    uint8_t unread = 0;
    ImageBuffer geometry = {};
    geometry.width = source.width;
    geometry.height = source.height;
    // RenderWholeImage turns down null pixels, so the pointer must be set even though no row of
    // the 8-bit pass runs.
    geometry.pixels = &unread;
    MirrorRequest lineRequest = {};
    lineRequest.source = &geometry;
    lineRequest.dest = &geometry;
    lineRequest.pivotX = request->pivotX;
    lineRequest.pivotY = request->pivotY;
    lineRequest.angle = request->angle;
    lineRequest.fade = request->fade;
    Capture capture = {nullptr, 0, -1};
    lineRequest.dispatch = CaptureRows;
    lineRequest.dispatchUser = &capture;
    const int32_t outcome = RenderWholeImage(&lineRequest, work);
    // When the line does not cut the image the engine returns without dispatching, and its outcome
    // goes to the caller as it is.
    if (outcome != MIRROR_ROWS || capture.plan == nullptr) {
        return outcome;
    }
    FloatPass pass;
    // The plan's own source and dest still point to the local geometry record with its single
    // byte, so pixels must come from the two images set here.
    pass.plan = capture.plan;
    pass.source = request->source;
    pass.dest = request->dest;
    pass.fadeScale = FadeScale(request->fade);
    if (request->dispatch == nullptr) {
        FloatRows(0, capture.firstRow, capture.lastRow, &pass);
    } else {
        request->dispatch(FloatRows, capture.firstRow, capture.lastRow, &pass, request->dispatchUser);
    }
    return MIRROR_ROWS;
}
