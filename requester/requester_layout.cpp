/*
 * Brings up the filter's single requester, or raises it when gModule.requester already holds one.
 * A new one gets its handle recorded first, then its controls from top to bottom, filled from the
 * settings. Each control is added before its label, suffix or help is attached. The control ids
 * used here are the ones that come back in the host's reports and select the setting to change.
 */
#include "requester/requester_layout.h"

#include "plugin/host_messages.h"
#include "plugin/localised_text.h"
#include "plugin/module_state.h"
#include "requester/field_text.h"
#include "requester/preview.h"
#include "requester/texts.h"
#include "vitrelle/requester_controls.h"

namespace {

// Puts a number field and its arrows on the same row. They have separate ids because typed text
// and arrow steps are handled by different cases later.
void AddField(FilterRecord *record, HostWord requester, int32_t y, int32_t field, int32_t arrows,
              double value) {
    char text[FIELD_TEXT_SIZE];
    FormatFieldValue(text, value);
    RequesterAddControl(record, requester, 90, y, 63, 0, field, KIND_NUMBER_FIELD, text);
    RequesterAddControl(record, requester, 156, y, 0, 0, arrows, KIND_ARROWS, nullptr);
}

}  // namespace

// The settings must not be null when a new requester is opened, as their parameter set and values
// are read without a check.
int32_t OpenRequester(FilterRecord *record, MirrorSettings *settings) {
    if (gModule.requester != 0) {
        RequesterRaise(record, gModule.requester);
        return 1;
    }
    HostWord requester = HostOpenRequester(record, REQUESTER_WIDTH, REQUESTER_HEIGHT, settings->paramSet);
    if (requester == 0) {
        HostMessage(record, TEXT_CANT_OPEN);
        return 0;
    }
    // Stored before any control exists: RefreshPreview returns at once while this is 0, and
    // reports are matched against it.
    gModule.requester = requester;

    // Each text is looked up right before the operation that shows it.
    RequesterSetTitle(record, requester, LocalisedText(record, TXT_TITLE, BUILTIN_TITLE));
    RequesterAddControl(record, requester, 90, 5, 86, 0, CTL_SET, KIND_TOGGLE_BUTTON,
                        LocalisedText(record, TXT_SET, BUILTIN_SET));
    RequesterSetHelp(record, requester, CTL_SET, LocalisedText(record, HELP_SET, BUILTIN_HELP_SET));

    AddField(record, requester, 25, CTL_PIVOT_X, CTL_PIVOT_X_STEP, settings->pivotX);
    RequesterSetLabel(record, requester, CTL_PIVOT_X, LocalisedText(record, TXT_PIVOT_X, BUILTIN_PIVOT_X));
    RequesterSetHelp(record, requester, CTL_PIVOT_X,
                     LocalisedText(record, HELP_PIVOT_X, BUILTIN_HELP_PIVOT_X));

    AddField(record, requester, 45, CTL_PIVOT_Y, CTL_PIVOT_Y_STEP, settings->pivotY);
    RequesterSetLabel(record, requester, CTL_PIVOT_Y, LocalisedText(record, TXT_PIVOT_Y, BUILTIN_PIVOT_Y));
    RequesterSetHelp(record, requester, CTL_PIVOT_Y,
                     LocalisedText(record, HELP_PIVOT_Y, BUILTIN_HELP_PIVOT_Y));

    AddField(record, requester, 65, CTL_ANGLE, CTL_ANGLE_STEP, settings->angle);
    RequesterSetLabel(record, requester, CTL_ANGLE, LocalisedText(record, TXT_ANGLE, BUILTIN_ANGLE));
    RequesterSetSuffix(record, requester, CTL_ANGLE, LocalisedText(record, TXT_DEGREES, BUILTIN_DEGREES));
    RequesterSetHelp(record, requester, CTL_ANGLE, LocalisedText(record, HELP_ANGLE, BUILTIN_HELP_ANGLE));

    // The fraction is shown as per cent, so 0.75 fills the field with 75; OnCommit multiplies by
    // 0.01 on the way back.
    AddField(record, requester, 85, CTL_FADE, CTL_FADE_STEP, settings->fade * 100);
    RequesterSetLabel(record, requester, CTL_FADE, LocalisedText(record, TXT_FADE, BUILTIN_FADE));
    RequesterSetSuffix(record, requester, CTL_FADE, LocalisedText(record, TXT_PERCENT, BUILTIN_PERCENT));
    RequesterSetHelp(record, requester, CTL_FADE, LocalisedText(record, HELP_FADE, BUILTIN_HELP_FADE));

    RequesterAddControl(record, requester, 0, 105, 184, 0, CTL_RULE_TOP, KIND_SEPARATOR, nullptr);
    RequesterAddControl(record, requester, 9, 113, 166, 166, CTL_PREVIEW_IMAGE, KIND_PICTURE, nullptr);
    // The tick follows previewEnabled, which lives in the module and so keeps its state when a
    // requester is closed and opened again.
    RequesterAddControl(record, requester, 156, 285, 0, 0, CTL_PREVIEW,
                        gModule.previewEnabled != 0 ? KIND_CHECKBOX | FLAG_ON : KIND_CHECKBOX,
                        LocalisedText(record, TXT_PREVIEW, BUILTIN_PREVIEW));
    RequesterSetHelp(record, requester, CTL_PREVIEW,
                     LocalisedText(record, HELP_PREVIEW, BUILTIN_HELP_PREVIEW));
    RequesterSetHelp(record, requester, CTL_PREVIEW_IMAGE,
                     LocalisedText(record, HELP_PREVIEW_IMAGE, BUILTIN_HELP_PREVIEW_IMAGE));
    // Needs both the stored handle and the picture control added above, as it sends its image to
    // CTL_PREVIEW_IMAGE.
    RefreshPreview(record);
    RequesterAddControl(record, requester, 0, 307, 184, 0, CTL_RULE_BOTTOM, KIND_SEPARATOR, nullptr);
    RequesterAddControl(record, requester, 9, 315, 166, 0, CTL_APPLY, KIND_BUTTON,
                        LocalisedText(record, TXT_APPLY, BUILTIN_APPLY));
    RequesterSetHelp(record, requester, CTL_APPLY, LocalisedText(record, HELP_APPLY, BUILTIN_HELP_APPLY));
    return 1;
}
