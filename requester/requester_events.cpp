// What the host reports from the open requester and, during on-screen
// editing, from its canvas.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "requester/requester_events.h"

#include "plugin/host_messages.h"
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "requester/field_text.h"
#include "requester/guide_lines.h"
#include "requester/preview.h"
#include "vitrelle/requester_controls.h"

namespace {

// Hands the set the address of a settings field. Without a set or a setter the new value stays in
// the settings alone, and the caller is not told.
void StoreKey(MirrorSettings *settings, int32_t id, double *value) {
    ParamSet *set = settings->paramSet;
    if (set != nullptr && set->setValue != nullptr) {
        set->setValue(set, id, value);
    }
}

// The set's notify slot, as the host would call it.
void NotifyAll(MirrorSettings *settings) {
    ParamSet *set = settings->paramSet;
    if (set != nullptr && set->notify != nullptr) {
        // Id 0 stands for every parameter, so OnParamsChanged reads position, angle and fade again
        // and redraws whatever shows them.
        set->notify(set, 0);
    }
}

// Keeps the mirror's opacity within 0..1: 1.2 becomes 1 and -0.1 becomes 0.
double ClampFade(double fade) {
    if (fade >= 1) return 1;
    if (fade <= 0) return 0;
    return fade;  // NaN stays NaN here; the sampler treats it as 0
}

void WritePreference(FilterRecord *record, const char *key, int32_t value) {
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes hold any
    // int32_t.
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    HostPrefWrite(record, record->filterName, key, text);
}

// Runs while gModule.requester still names the closing requester. The fifth event word becomes the
// reopen state and is saved as "Open" beside the preview switch.
void OnClosed(FilterRecord *record, MirrorSettings *settings, const int32_t *event) {
    settings->reopenRequester = event[4];
    // Only the screen grab is given up here; the onScreenActive flag is cleared in OnScreenEnd
    // when MSG_SCREEN_END arrives.
    if (gModule.onScreenActive != 0) {
        HostReleaseScreen(record);
    }
    // Cleared before requesterClosed is called, so code reached from there finds no open requester
    // to write to.
    gModule.requester = 0;
    WritePreference(record, "Open", settings->reopenRequester);
    WritePreference(record, "Preview", gModule.previewEnabled);
    ParamSet *set = settings->paramSet;
    if (set != nullptr && set->requesterClosed != nullptr) {
        set->requesterClosed(set, 0, record->filterName);
    }
}

bool IsNumberField(int32_t id) {
    return id == CTL_PIVOT_X || id == CTL_PIVOT_Y || id == CTL_ANGLE || id == CTL_FADE;
}

// Drops the first character that cannot be part of a number, one per keystroke.
void OnTextChanged(FilterRecord *record, HostWord requester, int32_t id) {
    // Changes in other controls are ignored, so their text is not read or rewritten.
    if (!IsNumberField(id)) return;
    char text[FIELD_TEXT_SIZE] = {0};
    RequesterGetText(record, requester, id, text, FIELD_TEXT_SIZE - 1);
    text[FIELD_TEXT_SIZE - 1] = '\0';
    if (text[0] == '\0') return;
    char *bad = text;
    // Stops at the first character that is not a digit, minus or point, or at the terminator when
    // all of them are allowed.
    while (*bad != '\0' && ((*bad >= '0' && *bad <= '9') || *bad == '-' || *bad == '.')) {
        ++bad;
    }
    if (*bad == '\0') return;
    // Source and target overlap, which memmove permits and memcpy does not. The extra 1 moves the
    // terminator along: "12a5" becomes "125".
    memmove(bad, bad + 1, strlen(bad + 1) + 1);
    RequesterSetText(record, requester, id, text);
}

// Puts the pivot at the image centre, with full opacity and angle 0; an 800 by 600 image gets 400,
// 300. The keys are stored as well as the settings, because OnParamsChanged would otherwise read
// the old values back from the set.
void OnReset(FilterRecord *record, MirrorSettings *settings) {
    if (gModule.onScreenActive != 0) {
        HostReleaseScreen(record);
    }
    settings->pivotX = record->imageWidth * 0.5;
    settings->fade = 1;
    settings->angle = 0;
    settings->pivotY = record->imageHeight * 0.5;
    StoreKey(settings, PARAM_POSITION, &settings->pivotX);
    StoreKey(settings, PARAM_ANGLE, &settings->angle);
    StoreKey(settings, PARAM_FADE, &settings->fade);
    RefreshPreview(record);
}

// Changes the setting and its field for each arrow step but stores no key. The key is written when
// OnCommit receives the same arrow id, so a run of steps can end in one stored value.
void OnArrowStep(FilterRecord *record, MirrorSettings *settings, HostWord requester, int32_t id,
                 int32_t step) {
    switch (id) {
        case CTL_PIVOT_X_STEP:
            settings->pivotX = step + settings->pivotX;
            RewriteField(record, requester, CTL_PIVOT_X, settings->pivotX);
            break;
        case CTL_PIVOT_Y_STEP:
            settings->pivotY = step + settings->pivotY;
            RewriteField(record, requester, CTL_PIVOT_Y, settings->pivotY);
            break;
        case CTL_ANGLE_STEP:
            settings->angle = step + settings->angle;
            RewriteField(record, requester, CTL_ANGLE, settings->angle);
            // The dial shows the same angle as the field and has to be told of each step.
            RequesterDialValue(record, settings->angle);
            break;
        case CTL_FADE_STEP:
            // One step is one per cent: a step of 5 at 0.5 gives 0.55, shown as 55. Clamping comes
            // before the field is rewritten, so the text shows the limited value.
            settings->fade = ClampFade(step * 0.01 + settings->fade);
            RewriteField(record, requester, CTL_FADE, settings->fade * 100);
            break;
        default:
            break;
    }
}

// Finishes an edit. Typed fields are read from the requester here, whereas arrow ids store what
// OnArrowStep already left in the settings.
void OnCommit(FilterRecord *record, MirrorSettings *settings, HostWord requester, int32_t id) {
    switch (id) {
        case CTL_APPLY:
            if (gModule.onScreenActive != 0) {
                HostReleaseScreen(record);
            }
            HostApplyFilter(record);
            break;
        case CTL_PIVOT_X:
            settings->pivotX = ReadField(record, requester, id);
            StoreKey(settings, PARAM_POSITION, &settings->pivotX);
            break;
        case CTL_PIVOT_Y:
            settings->pivotY = ReadField(record, requester, id);
            // Position is one parameter for both coordinates, so a change of Y is also stored from
            // the address of pivotX.
            StoreKey(settings, PARAM_POSITION, &settings->pivotX);
            break;
        case CTL_ANGLE:
            settings->angle = ReadField(record, requester, id);
            StoreKey(settings, PARAM_ANGLE, &settings->angle);
            break;
        case CTL_FADE:
            // The field is in per cent: 150 becomes 1.5 and is limited to 1 before it is stored.
            settings->fade = ClampFade(ReadField(record, requester, id) * 0.01);
            StoreKey(settings, PARAM_FADE, &settings->fade);
            break;
        case CTL_PIVOT_X_STEP:
        case CTL_PIVOT_Y_STEP:
            StoreKey(settings, PARAM_POSITION, &settings->pivotX);
            break;
        case CTL_ANGLE_STEP:
            StoreKey(settings, PARAM_ANGLE, &settings->angle);
            RequesterDialDone(record);
            break;
        case CTL_FADE_STEP:
            StoreKey(settings, PARAM_FADE, &settings->fade);
            break;
        case CTL_SET:
            // Toggles between 0 and 1, which works only while the flag holds one of those two
            // values.
            gModule.onScreenActive = 1 - gModule.onScreenActive;
            if (gModule.onScreenActive == 1) {
                RequesterSetFlags(record, requester, CTL_SET, KIND_TOGGLE_BUTTON | FLAG_ON);
                // The flag is already 1 here, so OnParamsChanged does not turn the drawing into an
                // erase.
                NotifyAll(settings);
                HostGrabScreen(record, GRAB_SCREEN_FLAGS);
            } else {
                // Switching off only releases the screen; OnScreenEnd resets the flag's followers,
                // the guide lines and the button, when the host reports the end.
                HostReleaseScreen(record);
            }
            break;
        case CTL_PREVIEW:
            gModule.previewEnabled = 1 - gModule.previewEnabled;
            RequesterSetFlags(record, requester, CTL_PREVIEW,
                              gModule.previewEnabled != 0 ? KIND_CHECKBOX | FLAG_ON : KIND_CHECKBOX);
            RefreshPreview(record);
            break;
        default:
            break;
    }
}

void OnScreenEnd(FilterRecord *record, MirrorSettings *settings) {
    // Has to precede NotifyAll: OnParamsChanged sees the cleared flag, asks for an erase only and
    // so removes the guide lines from the canvas.
    gModule.onScreenActive = 0;
    NotifyAll(settings);
    if (gModule.requester != 0) {
        RequesterSetFlags(record, gModule.requester, CTL_SET, KIND_TOGGLE_BUTTON);
    }
}

void OnScreenMouse(FilterRecord *record, MirrorSettings *settings, const int32_t *event) {
    // The host sends the pointer as 16.16 fixed point, so 98304 means 1.5 pixels.
    const double mx = event[0] / 65536.0;
    const double my = event[1] / 65536.0;
    const HostWord requester = gModule.requester;
    // The first report of a drag becomes the reference point, so its own movement is zero and the
    // pivot stays put.
    if (gModule.dragStarted == 0) {
        gModule.dragStarted = 1;
        gModule.lastMouseX = mx;
        gModule.lastMouseY = my;
    }
    if (event[4] != 0) {
        // CTRL turns the mirror towards the pointer; the last position stays where it was.
        if (event[2] != 0) {
            // Adding pi shifts atan2's range to roughly 0..360 degrees. As y grows downwards, a
            // pointer straight right of the pivot gives 180, one straight above it 270 and one
            // straight below it 90.
            settings->angle =
                (atan2(settings->pivotY - my, -(settings->pivotX - mx)) + 3.14159265359) * 57.29577951307855;
            if (requester != 0) RewriteField(record, requester, CTL_ANGLE, settings->angle);
        }
    } else if (event[2] != 0) {
        // The pivot follows the pointer's movement; it does not jump to the pointer.
        settings->pivotX = (mx - gModule.lastMouseX) + settings->pivotX;
        if (requester != 0) RewriteField(record, requester, CTL_PIVOT_X, settings->pivotX);
        settings->pivotY = (my - gModule.lastMouseY) + settings->pivotY;
        if (requester != 0) RewriteField(record, requester, CTL_PIVOT_Y, settings->pivotY);
        gModule.lastMouseX = mx;
        gModule.lastMouseY = my;
    }
    DrawGuideLines(record);
    // While the button is held, only the settings, fields and guide lines change. The keys are
    // stored once it is up, and clearing dragStarted makes the next report a new reference point.
    if (event[2] > 0) {
        return;
    }
    gModule.dragStarted = 0;
    StoreKey(settings, PARAM_POSITION, &settings->pivotX);
    StoreKey(settings, PARAM_ANGLE, &settings->angle);
    StoreKey(settings, PARAM_FADE, &settings->fade);
}

}  // namespace

int32_t HandleRequesterMessage(FilterRecord *record, int32_t code, HostWord requester, int32_t *event) {
    // Stands in for a null event; five zeros cover the highest index the handlers read, words[4].
    static const int32_t kNoEvent[5] = {0, 0, 0, 0, 0};
    const int32_t *words = event != nullptr ? event : kNoEvent;
    auto *settings = record != nullptr ? static_cast<MirrorSettings *>(record->pluginData) : nullptr;
    if (settings == nullptr) {
        // Nothing is left to update; the module still learns that editing or the requester ended.
        if (code == MSG_SCREEN_END) gModule.onScreenActive = 0;
        if (code == MSG_CLOSED && requester == gModule.requester) gModule.requester = 0;
        return 1;
    }
    // Reports for a requester that is no longer open are stale.
    const bool fromOpenRequester = gModule.requester != 0 && requester == gModule.requester;
    // Refresh, reset and canvas reports skip the open-requester test, since they do not depend on
    // the handle passed in. OnScreenMouse checks gModule.requester itself before it touches a
    // field.
    switch (code) {
        case MSG_CLOSED:
            if (fromOpenRequester) OnClosed(record, settings, words);
            break;
        case MSG_TEXT_CHANGED:
            if (fromOpenRequester) OnTextChanged(record, requester, words[0]);
            break;
        case MSG_REFRESH:
            RefreshPreview(record);
            break;
        case MSG_RESET:
            OnReset(record, settings);
            break;
        case MSG_DIAL_REQUEST:
            // The dial belongs to the angle arrows alone and starts from the current setting.
            if (fromOpenRequester && words[0] == CTL_ANGLE_STEP) {
                RequesterSetDial(record, requester, CTL_ANGLE_STEP, settings->angle);
            }
            break;
        case MSG_CONTROL_COMMIT:
            if (fromOpenRequester) OnCommit(record, settings, requester, words[0]);
            break;
        case MSG_ARROW_STEP:
            if (fromOpenRequester) OnArrowStep(record, settings, requester, words[0], words[1]);
            break;
        case MSG_SCREEN_END:
            OnScreenEnd(record, settings);
            break;
        case MSG_SCREEN_MOUSE:
            OnScreenMouse(record, settings, words);
            break;
        default:
            break;
    }
    return 1;
}
