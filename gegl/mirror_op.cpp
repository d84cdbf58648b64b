// vitrelle:mirror, the mirror engine as a GEGL operation: GIMP's GEGL tool
// and the gegl program load it from a GEGL plug-in folder.
#ifdef GEGL_PROPERTIES
// clang-format off

property_double (pivot_x, "Pivot X", -1.0)
    description ("X of a point on the mirror line, in pixels of the input (pixel x covers x to x + 1). "
                 "Negative: the centre of the input.")
    value_range (-1.0, 1e7)
    ui_range (0.0, 4096.0)
    ui_meta ("unit", "pixel-coordinate")
    ui_meta ("axis", "x")

property_double (pivot_y, "Pivot Y", -1.0)
    description ("Y of a point on the mirror line, in pixels of the input (pixel y covers y to y + 1). "
                 "Negative: the centre of the input.")
    value_range (-1.0, 1e7)
    ui_range (0.0, 4096.0)
    ui_meta ("unit", "pixel-coordinate")
    ui_meta ("axis", "y")

property_double (angle, "Angle", 0.0)
    description ("Direction of the mirror line. The side it faces is replaced by the reflection of the "
                 "other: at 0 degrees the part below the line, at 90 the part right of it, at 180 the "
                 "part above, at 270 the part left of it.")
    value_range (-360.0, 360.0)
    ui_range (0.0, 360.0)
    ui_meta ("unit", "degree")
    ui_meta ("direction", "ccw")

property_double (fade, "Fade", 1.0)
    description ("Opacity of the mirrored side, a fraction: 1 opaque, 0 transparent.")
    value_range (0.0, 1.0)
    ui_range (0.0, 1.0)
    ui_steps (0.01, 0.1)

// clang-format on
#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME vitrelle_mirror
// A bare name: GEGL makes the operation's type name of it. (gegl-op.h includes
// this file again through it.)
#define GEGL_OP_C_SOURCE mirror_op.cpp

#include <cstring>

#include "gegl-op.h"
#include "mirror/mirror_engine.h"

namespace {

// The engine's pixels are premultiplied 8-bit, in this order.
const char *const kFormat = "R'aG'aB'aA u8";

GeglRectangle InputExtent(GeglOperation *operation) {
    const GeglRectangle *input = gegl_operation_source_get_bounding_box(operation, "input");
    GeglRectangle extent = {0, 0, 0, 0};
    if (input != nullptr) {
        extent = *input;
    }
    return extent;
}

ImageBuffer BufferOver(uint8_t *pixels, const GeglRectangle &extent) {
    ImageBuffer buffer;
    std::memset(&buffer, 0, sizeof(buffer));
    buffer.width = extent.width;
    buffer.height = extent.height;
    buffer.channel0 = 0;
    buffer.channel1 = 1;
    buffer.channel2 = 2;
    buffer.alphaChannel = 3;
    buffer.pixels = pixels;
    return buffer;
}

struct RowShares {
    RowFunction rows;
    void *rowsUser;
    int32_t firstRow;
};

void RunShare(gsize offset, gsize size, gpointer user) {
    const RowShares *shares = static_cast<const RowShares *>(user);
    const int64_t first = shares->firstRow + int64_t(offset);
    shares->rows(0, int32_t(first), int32_t(first + int64_t(size) - 1), shares->rowsUser);
}

// Rows over GEGL's own worker threads, as many as its thread setting allows.
void DistributeRows(RowFunction rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    if (lastRow < firstRow) {
        return;
    }
    GeglOperation *operation = static_cast<GeglOperation *>(user);
    const GeglRectangle extent = InputExtent(operation);
    RowShares shares = {rows, rowsUser, firstRow};
    // A thread is worth its start-up once it has this many rows to do.
    const double rowsPerThread = gegl_operation_get_pixels_per_thread(operation) / MAX(extent.width, 1);
    gegl_parallel_distribute_range(gsize(int64_t(lastRow) - firstRow + 1), rowsPerThread, RunShare, &shares);
}

// The line is resolved against the whole input: its default pivot is the
// input's centre and any pixel may be mirrored into any other.
void prepare(GeglOperation *operation) {
    const Babl *space = gegl_operation_get_source_space(operation, "input");
    const Babl *format = babl_format_with_space(kFormat, space);
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);
}

GeglRectangle get_required_for_output(GeglOperation *operation, const gchar *, const GeglRectangle *) {
    return InputExtent(operation);
}

GeglRectangle get_cached_region(GeglOperation *operation, const GeglRectangle *) {
    return InputExtent(operation);
}

gboolean process(GeglOperation *operation, GeglBuffer *input, GeglBuffer *output, const GeglRectangle *result,
                 gint) {
    const GeglProperties *o = GEGL_PROPERTIES(operation);
    const Babl *format = gegl_operation_get_format(operation, "output");
    const GeglRectangle extent = InputExtent(operation);
    if (extent.width <= 0 || extent.height <= 0) {
        return TRUE;
    }
    // An unbounded input (a colour fill, say) cannot be held whole.
    if (guint64(extent.width) * guint64(extent.height) > G_MAXSIZE / 8) {
        g_warning("vitrelle:mirror: an input of %d x %d pixels is too large; it passes unchanged",
                  extent.width, extent.height);
        gegl_buffer_copy(input, result, GEGL_ABYSS_NONE, output, result);
        return TRUE;
    }
    const gsize rowBytes = gsize(extent.width) * 4;
    const gsize bytes = rowBytes * gsize(extent.height);
    uint8_t *source = static_cast<uint8_t *>(g_try_malloc(bytes));
    uint8_t *dest = static_cast<uint8_t *>(g_try_malloc(bytes));
    if (source == nullptr || dest == nullptr) {
        g_free(source);
        g_free(dest);
        g_warning("vitrelle:mirror: no memory for a %d x %d image; the input passes unchanged", extent.width,
                  extent.height);
        gegl_buffer_copy(input, result, GEGL_ABYSS_NONE, output, result);
        return TRUE;
    }
    gegl_buffer_get(input, &extent, 1.0, format, source, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    std::memcpy(dest, source, bytes);

    const ImageBuffer sourceBuffer = BufferOver(source, extent);
    ImageBuffer destBuffer = BufferOver(dest, extent);
    const double pivotX = o->pivot_x < 0.0 ? extent.width * 0.5 : o->pivot_x - extent.x;
    const double pivotY = o->pivot_y < 0.0 ? extent.height * 0.5 : o->pivot_y - extent.y;
    const MirrorRequest request = {&sourceBuffer, &destBuffer, pivotX,         pivotY,
                                   o->angle,      o->fade,     DistributeRows, operation};
    MirrorWork work;
    if (RenderWholeImage(&request, &work) == MIRROR_CLEAR) {
        std::memset(dest, 0, bytes);
    }

    GeglRectangle written;
    if (gegl_rectangle_intersect(&written, result, &extent)) {
        const uint8_t *first =
            dest + gsize(written.y - extent.y) * rowBytes + gsize(written.x - extent.x) * 4;
        gegl_buffer_set(output, &written, 0, format, first, gint(rowBytes));
    }
    g_free(source);
    g_free(dest);
    return TRUE;
}

}  // namespace

static void gegl_op_class_init(GeglOpClass *klass) {
    GeglOperationClass *operation_class = GEGL_OPERATION_CLASS(klass);
    GeglOperationFilterClass *filter_class = GEGL_OPERATION_FILTER_CLASS(klass);
    operation_class->prepare = prepare;
    operation_class->get_required_for_output = get_required_for_output;
    operation_class->get_cached_region = get_cached_region;
    // One call renders the whole image; its rows are spread over threads inside it.
    operation_class->threaded = FALSE;
    filter_class->process = process;
    gegl_operation_class_set_keys(
        operation_class, "name", "vitrelle:mirror", "title", "Vitrelle Mirror", "categories", "distort",
        "description",
        "Mirrors the image across a line through a pivot at an angle: the side the line faces is replaced by "
        "an area-sampled reflection of the other side, its opacity scaled by Fade.",
        nullptr);
}

#endif
