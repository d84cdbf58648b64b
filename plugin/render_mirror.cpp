#include "plugin/render_mirror.h"

#include "plugin/host_messages.h"
#include "plugin/module_state.h"

namespace {

struct RenderCall {
    FilterRecord *record;
    MirrorSettings *settings;
    ImageBuffer *source;
    ImageBuffer *dest;
    MirrorWork work;
};

bool HasRowLoop(const FilterRecord *record) {
    if (record == nullptr || record->hostService == nullptr) {
        return false;
    }
    return record->hostVersionMajor > 5 || (record->hostVersionMajor == 5 && record->hostVersionMinor >= 1);
}

ClipPolygon *ModulePolygonOf(const MirrorWork &work, const ClipPolygon *polygon) {
    if (polygon == &work.firstHalf) {
        return &gModule.firstHalf;
    }
    if (polygon == &work.secondHalf) {
        return &gModule.secondHalf;
    }
    return nullptr;
}

// The render state and the polygons where the host, the requester and the
// row function look for them.
void Publish(RenderCall *call) {
    MirrorWork &work = call->work;
    MirrorSettings *settings = call->settings;
    settings->source = call->source;
    settings->dest = call->dest;
    settings->height = work.plan.height;
    settings->width = work.plan.width;
    settings->lineA = work.plan.lineA;
    settings->lineB = work.plan.lineB;
    settings->lineC = work.plan.lineC;
    settings->pivotPoint = work.pivotPoint;
    settings->linePoint = work.linePoint;
    settings->lineNormal = work.lineNormal;
    gModule.borderPolygon = work.borderPolygon;
    gModule.firstHalf = work.firstHalf;
    gModule.secondHalf = work.secondHalf;
    // A render that picks no half leaves the last one in place.
    ClipPolygon *fill = ModulePolygonOf(work, work.plan.fillPolygon);
    if (fill != nullptr) {
        settings->fillPolygon = fill;
    }
}

// The host's row loop gets MirrorRows and the settings record, as it always
// has; MirrorRows runs the engine's rows over the state published there,
// which is the state the engine's own row function would have read.
void SendRows(RowFunction, int32_t firstRow, int32_t lastRow, void *, void *user) {
    RenderCall *call = static_cast<RenderCall *>(user);
    Publish(call);
    DispatchRows(call->record, MirrorRows, firstRow, lastRow, call->settings);
}

}  // namespace

RowPassPlan RenderStateOf(const MirrorSettings &settings) {
    RowPassPlan render;
    render.source = settings.source;
    render.dest = settings.dest;
    render.fade = settings.fade;
    render.angle = settings.angle;
    render.width = settings.width;
    render.height = settings.height;
    render.fillPolygon = settings.fillPolygon;
    render.lineNormal = settings.lineNormal;
    render.lineA = settings.lineA;
    render.lineB = settings.lineB;
    render.lineC = settings.lineC;
    render.pivotPoint = settings.pivotPoint;
    render.linePoint = settings.linePoint;
    return render;
}

void RenderMirror(FilterRecord *record, ImageBuffer *source, ImageBuffer *dest, MirrorSettings *settings,
                  double pivotX, double pivotY, double angle) {
    if (settings == nullptr) {
        return;
    }
    RenderCall call;
    call.record = record;
    call.settings = settings;
    call.source = source;
    call.dest = dest;
    // The module's polygons are the engine's work records: carried in and
    // back out whole, so that what a render leaves there is as before.
    call.work.borderPolygon = gModule.borderPolygon;
    call.work.firstHalf = gModule.firstHalf;
    call.work.secondHalf = gModule.secondHalf;
    const MirrorRequest request = {source, dest, pivotX, pivotY, angle, settings->fade, SendRows, &call};
    const int32_t outcome = RenderWholeImage(&request, &call.work);
    if (outcome == MIRROR_NOTHING) {
        return;
    }
    Publish(&call);
    if (outcome == MIRROR_CLEAR && dest->fill != nullptr) {
        dest->fill(dest, 0);
    }
}

void DispatchRows(FilterRecord *record, RowFunction function, int32_t first, int32_t last, void *user) {
    if (function == nullptr) {
        return;
    }
    if (HasRowLoop(record)) {
        HostRowLoop(record, function, first, last, user);
        return;
    }
    function(0, first, last, user);
}

int32_t VT_CDECL MirrorRows(int32_t unused, int32_t firstRow, int32_t lastRow, void *user) {
    const MirrorSettings *settings = static_cast<const MirrorSettings *>(user);
    if (settings == nullptr) {
        return 1;
    }
    RowPassPlan render = RenderStateOf(*settings);
    return RunRowPass(unused, firstRow, lastRow, &render);
}
