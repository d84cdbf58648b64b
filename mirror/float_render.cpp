#include "mirror/float_render.h"

#include <cmath>

#include "mirror/mirror_line.h"
#include "mirror/row_pass.h"

// The geometry below follows the 8-bit row pass and area sampler step for
// step (the float tests compare the two): a change there belongs here too.

namespace {

const double kEdgeTolerance = 1e-5;

double FadeScale(double fade) {
    const double scaled = fade * 256.0;
    if (!(scaled > 0.0)) {
        return 0.0;
    }
    if (scaled >= 256.0) {
        return 1.0;
    }
    return std::floor(scaled) / 256.0;
}

struct FloatColumns {
    ptrdiff_t first;
    ptrdiff_t last;
    double leftWeight;
    double rightWeight;
    bool firstOutside;
    bool lastOutside;
};

void AddFloatRow(const FloatColumns &columns, const float *row, const unsigned position[4], double sums[4]) {
    if (!columns.firstOutside) {
        const float *pixel = row + columns.first * 4;
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]] * columns.leftWeight;
        }
    }
    const float *pixel = row + (columns.first + 1) * 4;
    for (ptrdiff_t i = columns.first + 1; i < columns.last; ++i, pixel += 4) {
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]];
        }
    }
    if (!columns.lastOutside) {
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]] * columns.rightWeight;
        }
    }
}

// SampleArea's box over float pixels; out in red, green, blue, alpha order.
void SampleAreaFloat(const FloatImage &source, double centreX, double centreY, double side, double out[4]) {
    for (int k = 0; k < 4; ++k) {
        out[k] = 0.0;
    }
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(side)) {
        return;
    }
    const double imageWidth = source.width;
    const double imageHeight = source.height;
    double w = side;
    if (w < 1.0) {
        w = std::fabs(w);
        if (w < 1.0) {
            w = 1.0;
        }
    }
    double h = w;
    double left = centreX - w * 0.5;
    double top = centreY - h * 0.5;
    const double area = w * h;
    bool firstColumnOutside = false;
    bool lastColumnOutside = false;
    bool firstRowOutside = false;
    bool lastRowOutside = false;
    if (left < 0.0) {
        w = w + left;
        left = 0.0;
        if (w < 1.0) {
            if (w <= kEdgeTolerance) {
                return;
            }
            left = w - 1.0;
            w = 1.0;
            firstColumnOutside = true;
        }
    }
    if (left + w >= imageWidth) {
        if (left >= imageWidth - kEdgeTolerance) {
            return;
        }
        w = imageWidth - left - kEdgeTolerance;
        if (w < 1.0) {
            w = 1.0;
            lastColumnOutside = true;
        }
    }
    if (top < 0.0) {
        h = h + top;
        top = 0.0;
        if (h < 1.0) {
            if (h <= kEdgeTolerance) {
                return;
            }
            top = h - 1.0;
            h = 1.0;
            firstRowOutside = true;
        }
    }
    if (top + h >= imageHeight) {
        if (top >= imageHeight - kEdgeTolerance) {
            return;
        }
        h = imageHeight - top - kEdgeTolerance;
        if (h < 1.0) {
            h = 1.0;
            lastRowOutside = true;
        }
    }
    const double right = left + w;
    const double bottom = top + h;
    const double i0 = std::floor(left);
    const double i1 = std::floor(right);
    const double j0 = std::floor(top);
    const double j1 = std::floor(bottom);
    const unsigned position[4] = {source.position[0] & 3u, source.position[1] & 3u, source.position[2] & 3u,
                                  source.position[3] & 3u};
    const ptrdiff_t firstRow = static_cast<ptrdiff_t>(j0);
    const ptrdiff_t lastRow = static_cast<ptrdiff_t>(j1);
    FloatColumns columns;
    columns.first = static_cast<ptrdiff_t>(i0);
    columns.last = static_cast<ptrdiff_t>(i1);
    columns.leftWeight = 1.0 - (left - i0);
    columns.rightWeight = right - i1;
    columns.firstOutside = firstColumnOutside;
    columns.lastOutside = lastColumnOutside;
    const double topWeight = 1.0 - (top - j0);
    const double bottomWeight = bottom - j1;
    double total[4] = {0.0, 0.0, 0.0, 0.0};
    if (!firstRowOutside) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        AddFloatRow(columns, source.pixels + firstRow * source.rowFloats, position, sums);
        for (int k = 0; k < 4; ++k) {
            total[k] += sums[k] * topWeight;
        }
    }
    for (ptrdiff_t j = firstRow + 1; j < lastRow; ++j) {
        AddFloatRow(columns, source.pixels + j * source.rowFloats, position, total);
    }
    if (!lastRowOutside) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        AddFloatRow(columns, source.pixels + lastRow * source.rowFloats, position, sums);
        for (int k = 0; k < 4; ++k) {
            total[k] += sums[k] * bottomWeight;
        }
    }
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

// One row as the 8-bit row pass's BeginRow finds its run, sampled as
// ResampleSpan would.
void FloatRow(const FloatPass &pass, int64_t row) {
    const RowPassPlan *plan = pass.plan;
    const int64_t width = plan->width;
    const double widthValue = static_cast<double>(width);
    if (row < 0 || row >= plan->height) {
        return;
    }
    double spanWidth = 0.0;
    const SegmentHit span = PolygonRowSpan(*plan->fillPolygon, static_cast<int32_t>(row), &spanWidth);
    if (span.hit == 0) {
        return;
    }
    const double rowCentre = static_cast<double>(row) + 0.5;
    const double ax = span.x + 0.5;
    const double bx = span.y + 0.5;
    if (!(ax > -1e-5 && ax < widthValue)) {
        return;
    }
    const double normalX = plan->lineNormal[0];
    const double normalY = plan->lineNormal[1];
    const double distanceA = std::fabs(LineValue(*plan, ax, rowCentre));
    const double distanceB = std::fabs(LineValue(*plan, bx, rowCentre));
    const double sourceAX = ax - 2.0 * distanceA * normalX;
    const double sourceAY = rowCentre - 2.0 * distanceA * normalY;
    const double sourceBX = bx - 2.0 * distanceB * normalX;
    const double sourceBY = rowCentre - 2.0 * distanceB * normalY;
    double len = spanWidth;
    const double reach = std::fabs(sourceBX - sourceAX) + 1.0;
    if (reach > len) {
        len = reach;
    }
    if (len + 1.0 <= widthValue) {
        len = len + 1.0;
    } else {
        len = widthValue;
    }
    const int64_t start = static_cast<int64_t>(std::floor(widthValue * static_cast<double>(row) + ax));
    int64_t count = static_cast<int64_t>(std::floor(len + 0.5));
    const bool fillsRight = std::fmod(plan->angle, 360.0) < 180.0;
    if (fillsRight && std::fmod(static_cast<double>(start) + len, widthValue) > 1e-5) {
        --count;
    }
    int64_t column = start - row * width;
    if (column < 0) {
        count += column;
        column = 0;
    }
    if (count > width - column) {
        count = width - column;
    }
    if (count < 2) {
        return;
    }
    const double intervals = static_cast<double>(count - 1);
    const double dx = sourceBX - sourceAX;
    const double dy = sourceBY - sourceAY;
    const double stepX = dx / intervals;
    const double stepY = dy / intervals;
    const double side = std::sqrt(dx * dx + dy * dy) / static_cast<double>(static_cast<int32_t>(count));
    const double imageWidth = plan->width;
    const double imageHeight = plan->height;
    const FloatImage &dest = *pass.dest;
    float *out = dest.pixels + row * dest.rowFloats + column * 4;
    double x = sourceAX;
    double y = sourceAY;
    for (int64_t i = 0; i < count; ++i, out += 4) {
        double sample[4] = {0.0, 0.0, 0.0, 0.0};
        if (x >= -kEdgeTolerance && x <= imageWidth && y >= -kEdgeTolerance && y <= imageHeight) {
            SampleAreaFloat(*pass.source, x, y, side, sample);
        }
        for (int k = 0; k < 4; ++k) {
            out[dest.position[k] & 3u] = static_cast<float>(sample[k] * pass.fadeScale);
        }
        x += stepX;
        y += stepY;
    }
}

int32_t VT_CDECL FloatRows(int32_t, int32_t firstRow, int32_t lastRow, void *user) {
    const FloatPass *pass = static_cast<const FloatPass *>(user);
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
    if (outcome != MIRROR_ROWS || capture.plan == nullptr) {
        return outcome;
    }
    FloatPass pass;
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
