/*
 * Turns a text script of user actions into events and plays them against a HostSession as
 * messages, mouse reports, frame changes and closings. ParseSessionEvents, CheckSessionEvents and
 * ReplaySessionEvents share one walk, ForEachEvent, which cuts the text into lines and hands them
 * to ParseEventLine; they differ only in what they do with a parsed event. Limits on numbers are
 * enforced while parsing, so ReplaySessionEvent narrows them to 32 bits without checking again. An
 * event for a control that the requester does not have at that moment is dropped silently.
 */
#include "host/replay/session_events.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "host/base/text_fields.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {

namespace {

const std::map<std::string, int32_t> kFields = {
    {"pivot-x", CTL_PIVOT_X}, {"pivot-y", CTL_PIVOT_Y}, {"angle", CTL_ANGLE}, {"fade", CTL_FADE}};
// The same names as in kFields lead to other constants here: 'type angle 5' addresses CTL_ANGLE,
// while 'step angle 5' addresses CTL_ANGLE_STEP.
const std::map<std::string, int32_t> kArrows = {{"pivot-x", CTL_PIVOT_X_STEP},
                                                {"pivot-y", CTL_PIVOT_Y_STEP},
                                                {"angle", CTL_ANGLE_STEP},
                                                {"fade", CTL_FADE_STEP}};
const std::map<std::string, int32_t> kButtons = {
    {"set", CTL_SET}, {"preview", CTL_PREVIEW}, {"apply", CTL_APPLY}};

bool Finite(const std::string &text, double *value) {
    const std::optional<double> parsed = ParseFinite(text);
    if (parsed) *value = *parsed;
    return parsed.has_value();
}

// Accepts text only if the whole of it is a decimal number from low to high, both included. errno
// is cleared first because strtoll sets it on overflow but does not reset it on success. The empty
// check is needed since strtoll would give 0 there with end already at the terminator. *value is
// untouched on failure.
bool Whole(const std::string &text, int64_t *value, int64_t low, int64_t high) {
    char *end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// Drops anything finer than 1/65536, toward zero: 1.5 gives 98304. The largest position the parser
// lets through, 30000, gives 1966080000, which fits int32_t; from 32768 on the cast would
// overflow.
int32_t Fixed(double value) {
    // Canvas positions go to the plug-in in 16.16; the parser keeps them well inside that range.
    return int32_t(std::trunc(value * 65536.0));
}

// One line; false with *error "line N: reason". *skip for blank lines and comments.
bool ParseEventLine(const std::string &line, int number, SessionEvent *event, bool *skip,
                    std::string *error) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    *skip = w.empty() || w[0][0] == '#';
    // A blank line or comment counts as success but leaves *event alone, so the caller must look
    // at *skip before using the event.
    if (*skip) return true;
    auto fail = [&](const std::string &reason) {
        *error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    auto control = [&](const std::map<std::string, int32_t> &names, const std::string &name, int32_t *id) {
        auto found = names.find(name);
        if (found == names.end()) return false;
        *id = found->second;
        return true;
    };
    SessionEvent e;
    e.line = number;
    const std::string &verb = w[0];
    if (verb == "open" || verb == "reset" || verb == "refresh") {
        if (w.size() != 1) return fail(verb + " takes nothing more");
        e.kind = verb == "open"    ? SessionEvent::kOpen
                 : verb == "reset" ? SessionEvent::kReset
                                   : SessionEvent::kRefresh;
    } else if (verb == "type") {
        if (w.size() < 3 || !control(kFields, w[1], &e.control))
            return fail("type FIELD TEXT, FIELD one of pivot-x, pivot-y, angle, fade");
        e.kind = SessionEvent::kType;
        // The text is cut from the raw line so that its inner and trailing blanks survive. The
        // search for the field name starts behind the verb: 'type angle  12 5' finds 'angle',
        // skips the two blanks and keeps '12 5'. Three words were required above, so there is a
        // character to start at.
        size_t start = line.find(w[1], line.find("type") + 4) + w[1].size();
        e.text = line.substr(line.find_first_not_of(" \t", start));
        if (e.text.size() > 400) return fail("text longer than 400 characters");
    } else if (verb == "clear" || verb == "enter") {
        if (w.size() != 2 || !control(kFields, w[1], &e.control))
            return fail(verb + " FIELD, FIELD one of pivot-x, pivot-y, angle, fade");
        e.kind = verb == "clear" ? SessionEvent::kClear : SessionEvent::kEnter;
    } else if (verb == "step") {
        if (w.size() != 3 || !control(kArrows, w[1], &e.control))
            return fail("step ARROW N, ARROW one of pivot-x, pivot-y, angle, fade");
        // These bounds keep the count inside int32_t, to which replay narrows it.
        if (!Whole(w[2], &e.number, -1000000, 1000000))
            return fail("step '" + Shown(w[2]) + "' is not a whole number");
        e.kind = SessionEvent::kStep;
    } else if (verb == "release") {
        if (w.size() != 2 || !control(kArrows, w[1], &e.control))
            return fail("release ARROW, ARROW one of pivot-x, pivot-y, angle, fade");
        e.kind = SessionEvent::kRelease;
    } else if (verb == "dial") {
        double degrees;
        // The order of the tests matters: degrees has no value until Finite has succeeded.
        if (w.size() != 2 || !Finite(w[1], &degrees) || std::fabs(degrees) > 30000)
            return fail("dial DEGREES, a number from -30000 to 30000");
        e.kind = SessionEvent::kDial;
        e.x = degrees;
    } else if (verb == "press") {
        if (w.size() != 2 || !control(kButtons, w[1], &e.control))
            return fail("press BUTTON, BUTTON one of set, preview, apply");
        e.kind = SessionEvent::kPress;
    } else if (verb == "mouse") {
        static const std::map<std::string, SessionEvent::Button> buttons = {{"move", SessionEvent::kMove},
                                                                            {"down", SessionEvent::kDown},
                                                                            {"drag", SessionEvent::kDrag},
                                                                            {"up", SessionEvent::kUp}};
        if (w.size() < 4 || w.size() > 5 || buttons.count(w[1]) == 0)
            return fail("mouse move|down|drag|up X Y [ctrl]");
        if (!Finite(w[2], &e.x) || !Finite(w[3], &e.y) || std::fabs(e.x) > 30000 || std::fabs(e.y) > 30000) {
            return fail("mouse position must be two numbers from -30000 to 30000");
        }
        if (w.size() == 5 && w[4] != "ctrl")
            return fail("mouse ... takes 'ctrl' or nothing after the position");
        e.kind = SessionEvent::kMouse;
        e.button = buttons.at(w[1]);
        // A fifth word can only be 'ctrl' by now, so its presence alone sets the flag.
        e.ctrl = w.size() == 5;
    } else if (verb == "frame") {
        if (w.size() != 2 || !Whole(w[1], &e.number, 0, 999999999))
            return fail("frame N, a whole number from 0");
        e.kind = SessionEvent::kFrame;
    } else if (verb == "close") {
        if (w.size() > 2 || (w.size() == 2 && w[1] != "reopen")) return fail("close [reopen]");
        e.kind = SessionEvent::kClose;
        e.reopen = w.size() == 2;
    } else {
        return fail("unknown event '" + Shown(verb) + "'");
    }
    *event = std::move(e);
    return true;
}

// Calls each(event) for every event of text, in order; false with *error at the first bad line, which
// stops the walk.
template <typename Each>
bool ForEachEvent(const std::string &given, std::string *error, Each each) {
    std::string text = given;
    if (!PrepareText(&text, error)) return false;
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line needs no line break: end becomes the length of the text, and at = end + 1
        // then passes it and ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Blank and comment lines count too, so error messages and event.line give the position in
        // the text, starting at 1.
        ++number;
        // Accepts CRLF line ends. Splitting into words would swallow the return anyway, but the
        // text of a 'type' event is cut from the raw line and would keep it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SessionEvent event;
        bool skip = false;
        if (!ParseEventLine(line, number, &event, &skip, error)) return false;
        if (!skip) each(event);
    }
    return true;
}

}  // namespace

// Collects into a local vector first, so *events keeps its old content when a line is bad. Moving
// from each event is fine because ForEachEvent makes a fresh one for every line.
bool ParseSessionEvents(const std::string &text, std::vector<SessionEvent> *events, std::string *error) {
    std::vector<SessionEvent> parsed;
    if (!ForEachEvent(text, error, [&](SessionEvent &event) { parsed.push_back(std::move(event)); }))
        return false;
    *events = std::move(parsed);
    return true;
}

bool CheckSessionEvents(const std::string &text, std::string *error) {
    return ForEachEvent(text, error, [](SessionEvent &) {});
}

// Nothing is read ahead, so the events before a bad line have already reached the session when the
// error is found.
bool ReplaySessionEvents(HostSession &session, const std::string &text, std::string *error) {
    return ForEachEvent(text, error, [&](SessionEvent &event) { ReplaySessionEvent(session, event); });
}

void ReplaySessionEvent(HostSession &session, const SessionEvent &e) {
    // Taken once, so all messages of one event carry the handle the requester had at its start, or
    // 0 when none was open.
    const HostWord requester = session.window().open ? session.window().handle : 0;
    auto message = [&](int32_t code, int32_t word0, int32_t word1 = 0) {
        const int32_t event[5] = {word0, word1, 0, 0, 0};
        session.Msg(code, requester, event);
    };
    switch (e.kind) {
        case SessionEvent::kOpen:
            session.Parameters(nullptr);
            break;
        case SessionEvent::kType: {
            // A host reports every keystroke as it changes the field's text.
            for (char c : e.text) {
                // Looked up anew for each character, because the message for the one before lets
                // the plug-in react and the control may be gone. Characters are appended to what
                // the field holds, so replacing a text takes a 'clear' first. Typing '12' into an
                // empty field reports '1' and then '12'.
                WindowControl *field = session.window().Find(e.control);
                if (field == nullptr) break;
                field->text += c;
                message(MSG_TEXT_CHANGED, e.control);
            }
            break;
        }
        case SessionEvent::kClear:
            if (WindowControl *field = session.window().Find(e.control)) {
                field->text.clear();
                message(MSG_TEXT_CHANGED, e.control);
            }
            break;
        // Enter in a field, letting go of an arrow and pressing a button are one and the same
        // message; only the control chosen by the parser tells them apart.
        case SessionEvent::kEnter:
        case SessionEvent::kRelease:
        case SessionEvent::kPress:
            if (session.window().Find(e.control) != nullptr) message(MSG_CONTROL_COMMIT, e.control);
            break;
        case SessionEvent::kStep:
            if (session.window().Find(e.control) != nullptr)
                message(MSG_ARROW_STEP, e.control, int32_t(e.number));
            break;
        case SessionEvent::kDial: {
            WindowControl *dial = session.window().Find(CTL_ANGLE_STEP);
            if (dial == nullptr) break;
            // The dial shows the plug-in's angle, turns in whole degrees and commits when let go.
            message(MSG_DIAL_REQUEST, CTL_ANGLE_STEP);
            const double shown = dial->dialValue / 65536.0;
            // Steps are relative, so the target becomes a difference from the angle shown: at
            // 45.25, 'dial 90' gives lround(44.75) = 45 steps and not an exact 90.
            const int32_t steps = int32_t(std::lround(e.x - shown));
            if (steps != 0) message(MSG_ARROW_STEP, CTL_ANGLE_STEP, steps);
            // Sent even when no step was needed, as for a dial that is touched and let go.
            message(MSG_CONTROL_COMMIT, CTL_ANGLE_STEP);
            break;
        }
        case SessionEvent::kReset:
            // Reset and refresh name no control, so they are sent even without an open requester,
            // with handle 0.
            message(MSG_RESET, 0);
            break;
        case SessionEvent::kRefresh:
            message(MSG_REFRESH, 0);
            break;
        case SessionEvent::kMouse: {
            // Down and drag both report a held button, move and up a free one; the session is not
            // told which of the two it was.
            const int32_t held = e.button == SessionEvent::kDown || e.button == SessionEvent::kDrag ? 1 : 0;
            session.MouseReport(Fixed(e.x), Fixed(e.y), held, e.ctrl);
            break;
        }
        case SessionEvent::kFrame:
            session.ChangeFrame(e.number);
            break;
        case SessionEvent::kClose:
            session.UserClosesRequester(e.reopen);
            break;
    }
}

}  // namespace vitrelle::host
