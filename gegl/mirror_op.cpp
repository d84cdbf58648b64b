// vitrelle:mirror, the mirror engine as a GEGL operation: GIMP's GEGL tool
// and the gegl program load it from a GEGL plug-in folder.
#ifdef GEGL_PROPERTIES
// clang-format off

property_boolean (centre, "Centre", TRUE)
    description ("Put the pivot at the centre of the input; off: at Pivot X, Pivot Y.")

property_double (pivot_x, "Pivot X", 0.0)
    description ("X of a point on the mirror line, in pixels of the input (pixel x covers x to x + 1); "
                 "any value, left of the input too. Used when Centre is off.")
    value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
    ui_range (0.0, 4096.0)
    ui_meta ("unit", "pixel-coordinate")
    ui_meta ("axis", "x")
    ui_meta ("sensitive", "! centre")

property_double (pivot_y, "Pivot Y", 0.0)
    description ("Y of a point on the mirror line, in pixels of the input (pixel y covers y to y + 1); "
                 "any value, above the input too. Used when Centre is off.")
    value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
    ui_range (0.0, 4096.0)
    ui_meta ("unit", "pixel-coordinate")
    ui_meta ("axis", "y")
    ui_meta ("sensitive", "! centre")

property_double (angle, "Angle", 0.0)
    description ("Direction of the mirror line, in degrees, any value (taken modulo 360). The side it faces "
                 "is replaced by the reflection of the other: at 0 degrees the part below the line, at 90 "
                 "the part right of it, at 180 the part above, at 270 the part left of it.")
    value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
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
#include <string>

#include "gegl-op.h"
#include "mirror/mirror_engine.h"
#include "vitrelle/mirror.h"

namespace {

// The engine's pixels are premultiplied 8-bit, in this order.
const char *const kFormat = "R'aG'aB'aA u8";
// Deeper inputs are mirrored in float, premultiplied and perceptual (R'), as
// the 8-bit engine averages: so the fill side quantised to 8 bits is within a
// level or two of the 8-bit result, where averaging linear light would not
// be (a sharp edge averaged in linear light comes out some 60 levels brighter).
const char *const kFloatFormat = "R'aG'aB'aA float";

// More than 8 bits a component (u16, u32, half, float): the float path.
bool Deep(const Babl *format) {
    return format != nullptr && babl_format_is_palette(format) == 0 &&
           babl_format_get_bytes_per_pixel(format) > babl_format_get_n_components(format);
}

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

struct FloatRowShares {
    VitrelleMirrorRows rows;
    void *rowsUser;
    int32_t firstRow;
};

void RunFloatShare(gsize offset, gsize size, gpointer user) {
    const FloatRowShares *shares = static_cast<const FloatRowShares *>(user);
    const int64_t first = shares->firstRow + int64_t(offset);
    shares->rows(int32_t(first), int32_t(first + int64_t(size) - 1), shares->rowsUser);
}

void DistributeFloatRows(VitrelleMirrorRows rows, int32_t firstRow, int32_t lastRow, void *rowsUser,
                         void *user) {
    if (lastRow < firstRow) {
        return;
    }
    GeglOperation *operation = static_cast<GeglOperation *>(user);
    const GeglRectangle extent = InputExtent(operation);
    FloatRowShares shares = {rows, rowsUser, firstRow};
    const double rowsPerThread = gegl_operation_get_pixels_per_thread(operation) / MAX(extent.width, 1);
    gegl_parallel_distribute_range(gsize(int64_t(lastRow) - firstRow + 1), rowsPerThread, RunFloatShare,
                                   &shares);
}

// A deep input comes out in its own format, so that the kept side is its
// pixels bit for bit (a round trip through another model or premultiplied
// alpha would not give them all back); only the fill side is converted. One
// without alpha gains it (R'G'B' u16 comes out as R'G'B'A u16): the fill side
// may be transparent.
const Babl *DeepFormat(const Babl *source) {
    if (babl_format_has_alpha(source) != 0) {
        return source;
    }
    const std::string name = std::string(babl_get_name(babl_format_get_model(source))) + "A " +
                             babl_get_name(babl_format_get_type(source, 0));
    const Babl *space = babl_format_get_space(source);
    return babl_format_with_space(babl_format_exists(name.c_str()) != 0 ? name.c_str() : kFloatFormat, space);
}

// The line is resolved against the whole input: its default pivot is the
// input's centre and any pixel may be mirrored into any other.
void prepare(GeglOperation *operation) {
    const Babl *source = gegl_operation_get_source_format(operation, "input");
    if (Deep(source)) {
        const Babl *format = DeepFormat(source);
        gegl_operation_set_format(operation, "input", format);
        gegl_operation_set_format(operation, "output", format);
        return;
    }
    const Babl *space = gegl_operation_get_source_space(operation, "input");
    const Babl *format = babl_format_with_space(kFormat, space);
    gegl_operation_set_format(operation, "input", format);
    gegl_operation_set_format(operation, "output", format);
}

// The whole input; for an infinite plane (a colour fill, say), which has no
// centre and cannot be held whole and so passes unchanged, as through GEGL's
// own whole-image filters, the region asked about.
GeglRectangle WholeInputOr(GeglOperation *operation, const GeglRectangle *asked) {
    const GeglRectangle *input = gegl_operation_source_get_bounding_box(operation, "input");
    return input == nullptr || gegl_rectangle_is_infinite_plane(input) ? *asked : *input;
}

GeglRectangle get_required_for_output(GeglOperation *operation, const gchar *, const GeglRectangle *roi) {
    return WholeInputOr(operation, roi);
}

GeglRectangle get_cached_region(GeglOperation *operation, const GeglRectangle *roi) {
    return WholeInputOr(operation, roi);
}

// A change anywhere may move the line's reflection anywhere.
GeglRectangle get_invalidated_by_change(GeglOperation *operation, const gchar *,
                                        const GeglRectangle *changed) {
    return WholeInputOr(operation, changed);
}

gboolean operation_process(GeglOperation *operation, GeglOperationContext *context, const gchar *output_pad,
                           const GeglRectangle *result, gint level) {
    const GeglRectangle *input = gegl_operation_source_get_bounding_box(operation, "input");
    if (input != nullptr && gegl_rectangle_is_infinite_plane(input)) {
        GObject *passed = gegl_operation_context_get_object(context, "input");
        if (passed != nullptr) {
            gegl_operation_context_take_object(context, "output", G_OBJECT(g_object_ref(passed)));
        }
        return TRUE;
    }
    return GEGL_OPERATION_CLASS(gegl_op_parent_class)->process(operation, context, output_pad, result, level);
}

// The pixels of a mipmap level that a rectangle of level 0 touches.
GeglRectangle AtLevel(const GeglRectangle &rect, gint level) {
    const gint x = rect.x >> level;
    const gint y = rect.y >> level;
    const gint right = gint((gint64(rect.x) + rect.width + (1 << level) - 1) >> level);
    const gint bottom = gint((gint64(rect.y) + rect.height + (1 << level) - 1) >> level);
    return GeglRectangle{x, y, right - x, bottom - y};
}

void NoMemory(const GeglRectangle &extent) {
    g_warning("vitrelle:mirror: no memory for a %d x %d image", extent.width, extent.height);
}

// The input in its own format, mirrored in float; the pixels the mirror
// changed are converted back into that copy, the others stay as read.
gboolean ProcessDeep(GeglOperation *operation, GeglBuffer *input, GeglBuffer *output,
                     const GeglRectangle *result, gint level, const Babl *format,
                     const GeglRectangle &whole) {
    const GeglProperties *o = GEGL_PROPERTIES(operation);
    const GeglRectangle extent = AtLevel(whole, level);
    const double scale = 1.0 / double(1 << level);
    const Babl *work = babl_format_with_space(kFloatFormat, babl_format_get_space(format));
    const gsize pixelBytes = gsize(babl_format_get_bytes_per_pixel(format));
    const gsize pixels = gsize(extent.width) * gsize(extent.height);
    uint8_t *own = static_cast<uint8_t *>(g_try_malloc(pixels * pixelBytes));
    float *source = own == nullptr ? nullptr : static_cast<float *>(g_try_malloc(pixels * 16));
    float *dest = source == nullptr ? nullptr : static_cast<float *>(g_try_malloc(pixels * 16));
    if (dest == nullptr) {
        g_free(own);
        g_free(source);
        NoMemory(extent);
        return FALSE;
    }
    gegl_buffer_get(input, &extent, scale, format, own, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    babl_process(babl_fish(format, work), own, source, long(pixels));
    std::memcpy(dest, source, pixels * 16);

    const VitrelleMirrorFloatImage sourceImage = {source, extent.width, extent.height, 0, 0, 1, 2, 3};
    const VitrelleMirrorFloatImage destImage = {dest, extent.width, extent.height, 0, 0, 1, 2, 3};
    VitrelleMirrorSettings settings;
    VitrelleMirrorDefaults(&settings, extent.width, extent.height);
    settings.pivotX = (o->centre ? whole.x + whole.width * 0.5 : o->pivot_x) * scale - extent.x;
    settings.pivotY = (o->centre ? whole.y + whole.height * 0.5 : o->pivot_y) * scale - extent.y;
    settings.angle = o->angle;
    settings.fade = o->fade;
    settings.flags = VITRELLE_MIRROR_DEST_HOLDS_SOURCE;
    settings.dispatch = DistributeFloatRows;
    settings.dispatchUser = operation;
    const int status = VitrelleMirrorRenderFloat(&sourceImage, &destImage, &settings, nullptr);
    if (status >= 0) {
        // Runs of changed pixels: a fill pixel that came out equal to its
        // source in float is the source's own pixel too.
        const Babl *back = babl_fish(work, format);
        for (gsize i = 0; i < pixels;) {
            if (std::memcmp(&dest[i * 4], &source[i * 4], 16) == 0) {
                ++i;
                continue;
            }
            gsize end = i + 1;
            while (end < pixels && std::memcmp(&dest[end * 4], &source[end * 4], 16) != 0) {
                ++end;
            }
            babl_process(back, &dest[i * 4], own + i * pixelBytes, long(end - i));
            i = end;
        }
        GeglRectangle written;
        const GeglRectangle asked = AtLevel(*result, level);
        if (gegl_rectangle_intersect(&written, &asked, &extent)) {
            const gsize rowBytes = gsize(extent.width) * pixelBytes;
            const uint8_t *first =
                own + gsize(written.y - extent.y) * rowBytes + gsize(written.x - extent.x) * pixelBytes;
            gegl_buffer_set(output, &written, level, format, first, gint(rowBytes));
        }
    } else if (status == VITRELLE_MIRROR_NO_MEMORY) {
        NoMemory(extent);
    } else {
        g_warning("vitrelle:mirror: the mirror engine refused a %d x %d image", extent.width, extent.height);
    }
    g_free(own);
    g_free(source);
    g_free(dest);
    return status >= 0;
}

gboolean process(GeglOperation *operation, GeglBuffer *input, GeglBuffer *output, const GeglRectangle *result,
                 gint level) {
    const GeglProperties *o = GEGL_PROPERTIES(operation);
    const Babl *format = gegl_operation_get_format(operation, "output");
    const GeglRectangle whole = InputExtent(operation);
    if (whole.width <= 0 || whole.height <= 0) {
        return TRUE;
    }
    if (Deep(format)) {
        return ProcessDeep(operation, input, output, result, level, format, whole);
    }
    // A zoomed-out view asks for a mipmap level, which upstream may have
    // rendered alone: the input is read, and the result written, at its scale.
    const GeglRectangle extent = AtLevel(whole, level);
    const double scale = 1.0 / double(1 << level);
    const gsize rowBytes = gsize(extent.width) * 4;
    const gsize bytes = rowBytes * gsize(extent.height);
    // Not g_malloc: an image too large for memory is a failed render, not the end of GIMP.
    uint8_t *source = static_cast<uint8_t *>(g_try_malloc(bytes));
    uint8_t *dest = source == nullptr ? nullptr : static_cast<uint8_t *>(g_try_malloc(bytes));
    if (dest == nullptr) {
        g_free(source);
        NoMemory(extent);
        return FALSE;
    }
    gegl_buffer_get(input, &extent, scale, format, source, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    std::memcpy(dest, source, bytes);

    const ImageBuffer sourceBuffer = BufferOver(source, extent);
    ImageBuffer destBuffer = BufferOver(dest, extent);
    const double pivotX = (o->centre ? whole.x + whole.width * 0.5 : o->pivot_x) * scale - extent.x;
    const double pivotY = (o->centre ? whole.y + whole.height * 0.5 : o->pivot_y) * scale - extent.y;
    const MirrorRequest request = {&sourceBuffer, &destBuffer, pivotX,         pivotY,
                                   o->angle,      o->fade,     DistributeRows, operation};
    MirrorWork work;
    const int32_t rendered = RenderWholeImage(&request, &work);
    if (rendered == MIRROR_CLEAR) {
        std::memset(dest, 0, bytes);
    }
    if (rendered != MIRROR_NOTHING) {
        GeglRectangle written;
        const GeglRectangle asked = AtLevel(*result, level);
        if (gegl_rectangle_intersect(&written, &asked, &extent)) {
            const uint8_t *first =
                dest + gsize(written.y - extent.y) * rowBytes + gsize(written.x - extent.x) * 4;
            gegl_buffer_set(output, &written, level, format, first, gint(rowBytes));
        }
    } else {
        g_warning("vitrelle:mirror: the mirror engine refused a %d x %d image", extent.width, extent.height);
    }
    g_free(source);
    g_free(dest);
    return rendered != MIRROR_NOTHING;
}

}  // namespace

static void gegl_op_class_init(GeglOpClass *klass) {
    GeglOperationClass *operation_class = GEGL_OPERATION_CLASS(klass);
    GeglOperationFilterClass *filter_class = GEGL_OPERATION_FILTER_CLASS(klass);
    operation_class->prepare = prepare;
    operation_class->get_required_for_output = get_required_for_output;
    operation_class->get_cached_region = get_cached_region;
    operation_class->get_invalidated_by_change = get_invalidated_by_change;
    operation_class->process = operation_process;
    // One call renders the whole image; its rows are spread over threads inside it.
    operation_class->threaded = FALSE;
    filter_class->process = process;
    gegl_operation_class_set_keys(
        operation_class, "name", "vitrelle:mirror", "title", "Vitrelle Mirror", "categories", "distort",
        "description",
        "Mirrors the image across a line through a pivot at an angle: the side the line faces is replaced by "
        "an area-sampled reflection of the other side, its opacity scaled by Fade. 8-bit inputs are mirrored "
        "in 8-bit premultiplied RGBA, as the Vitrelle host does; deeper ones (16-bit, float) in "
        "premultiplied "
        "float, the kept side unchanged and no value clipped.",
        nullptr);
}

#endif
