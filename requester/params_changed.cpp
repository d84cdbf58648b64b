/*
 * Carries a key-frame change from the parameter set into the settings, then out to the number
 * fields, the preview and the guide lines. Id 0 runs through all three reads, while a single id
 * takes only its own. With no requester open, the settings and guide lines still follow.
 */
#include "requester/params_changed.h"

#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "plugin/param_set.h"
#include "requester/field_text.h"
#include "requester/guide_lines.h"
#include "requester/preview.h"
#include "vitrelle/requester_controls.h"

int32_t VT_CDECL OnParamsChanged(ParamSet *set, int32_t id) {
    if (set == nullptr || set->owner == nullptr) {
        return 0;
    }
    FilterRecord *record = set->owner;
    auto *settings = static_cast<MirrorSettings *>(record->pluginData);
    // A notification for a set the record no longer holds finds nothing to update.
    if (settings == nullptr || settings->paramSet != set) {
        return 0;
    }
    const HostWord requester = gModule.requester;
    if (id == 0 || id == PARAM_POSITION) {
        ReadParams(settings, PARAM_POSITION);
        if (requester != 0) {
            RewriteField(record, requester, CTL_PIVOT_X, settings->pivotX);
            RewriteField(record, requester, CTL_PIVOT_Y, settings->pivotY);
        }
    }
    if (id == 0 || id == PARAM_ANGLE) {
        ReadParams(settings, PARAM_ANGLE);
        if (requester != 0) {
            RewriteField(record, requester, CTL_ANGLE, settings->angle);
        }
    }
    if (id == 0 || id == PARAM_FADE) {
        ReadParams(settings, PARAM_FADE);
        if (requester != 0) {
            // The setting is a fraction and the field shows per cent, so 0.25 appears as 25.
            RewriteField(record, requester, CTL_FADE, settings->fade * 100);
        }
    }
    if (requester != 0) {
        RefreshPreview(record);
    }
    // Must come before DrawGuideLines: outside on-screen editing the call may only remove old
    // lines.
    if (gModule.onScreenActive == 0) {
        gModule.guideState = GUIDE_ERASE_ONLY;
    }
    DrawGuideLines(record);
    return 1;
}
