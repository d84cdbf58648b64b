/*
 * Runs the plug-in once over a single image by script and writes the result. RunApply turns the
 * option texts into four numbers, pivot x, pivot y, angle and fade, and gives the session the
 * image with its optional neighbour layers. If a preview is wanted it is taken first, because the
 * scripted apply then changes the session's image. Timed renders follow from a copy made
 * beforehand, and files are written only after the session has closed.
 */
#include "host/cli/command_apply.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "host/base/output_file.h"
#include "host/base/text_fields.h"
#include "host/cli/command_start.h"
#include "host/imageio/image_io.h"
#include "host/session/window_model.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {

// The four numbers are the byte positions of red, green, blue and alpha within a pixel. For bgra,
// red is at byte 2 and blue at byte 0; for argb, alpha is at byte 0 and red at byte 1. An unknown
// name gives nullopt.
std::optional<PixelLayout> ParseLayout(const std::string &name) {
    if (name == "rgba") return PixelLayout{0, 1, 2, 3};
    if (name == "bgra") return PixelLayout{2, 1, 0, 3};
    if (name == "argb") return PixelLayout{1, 2, 3, 0};
    return std::nullopt;
}

namespace {

// Fills values in the order pivot x, pivot y, angle, fade, starting from the defaults: a 640 by
// 480 image gives 320, 240, 0, 1. An empty option text keeps its default. After a failure the
// array may be partly overwritten, so the caller must not use it.
bool ParseValues(const ApplyRequest &request, double width, double height, double values[4],
                 std::string *error) {
    values[0] = width * 0.5;
    values[1] = height * 0.5;
    values[2] = 0;
    values[3] = 1;
    if (!request.pivot.empty()) {
        // The text is split at the first comma, so "10,20,30" leaves "20,30" to be parsed as y. A
        // missing comma makes both parts empty optionals and ends in the same message as a bad
        // number.
        size_t comma = request.pivot.find(',');
        auto x = comma == std::string::npos ? std::nullopt : ParseFinite(request.pivot.substr(0, comma));
        auto y = comma == std::string::npos ? std::nullopt : ParseFinite(request.pivot.substr(comma + 1));
        if (!x || !y) {
            *error = "--pivot must be two finite numbers X,Y, not '" + Shown(request.pivot) + "'";
            return false;
        }
        values[0] = *x;
        values[1] = *y;
    }
    // The order matters: entry i is stored in values[2 + i], so angle must come before fade.
    const std::pair<const std::string *, const char *> singles[] = {{&request.angle, "--angle"},
                                                                    {&request.fade, "--fade"}};
    for (int i = 0; i < 2; ++i) {
        const std::string &text = *singles[i].first;
        if (text.empty()) continue;
        auto value = ParseFinite(text);
        if (!value) {
            *error = std::string(singles[i].second) + " must be a finite number, not '" + Shown(text) + "'";
            return false;
        }
        values[2 + i] = *value;
        // Kept as given, as a keys file keeps it; the plug-in's renderer holds it.
        if (i == 1) {
            if (auto warning = FadeWarning(*value)) PrintWarning("--fade: " + *warning);
        }
    }
    return true;
}

// Opens the requester as a user would, sets the values as key frames of the
// current frame the way the host's timeline does, and keeps a copy of the picture
// the plug-in then shows.
std::unique_ptr<HostImage> TakePreview(HostSession &session, const double values[4], std::string *error) {
    if (session.Parameters(nullptr) == 0 || !session.window().open) {
        *error = "the plug-in opened no requester";
        return nullptr;
    }
    // If the plug-in made no parameter set, the values are skipped and whatever picture the window
    // shows is still taken.
    if (HostParamSet *set = session.paramSet()) {
        // The position track is given three components, with the third held at 0.
        const std::pair<int32_t, std::vector<double>> keys[] = {{PARAM_POSITION, {values[0], values[1], 0.0}},
                                                                {PARAM_ANGLE, {values[2]}},
                                                                {PARAM_FADE, {values[3]}}};
        for (const auto &[id, value] : keys) {
            ParamTrack *track = set->store.Find(id);
            // A track that is absent or has a different number of components is left alone, so
            // that no key of the wrong size gets into the store.
            if (track != nullptr && track->size() == value.size())
                track->keys[session.currentFrame()] = value;
        }
        // As a host does when key frames change: the plug-in hears it and redraws.
        session.ChangeFrame(session.currentFrame());
    }
    // Looked up only after ChangeFrame, so that the picture is the one drawn for the new keys.
    const WindowControl *control = session.window().Find(CTL_PREVIEW_IMAGE);
    if (control == nullptr || !control->picture) {
        *error = "the plug-in showed no preview";
        return nullptr;
    }
    return control->picture->Clone();
}

// The apply was the warm-up; each timed render starts from the input again.
std::chrono::steady_clock::duration MedianRender(HostSession &session, const HostImage &input, int repeat) {
    // Needs a repeat of at least 1, because with no times the even branch would index before the
    // first one; RunApply calls it only when --repeat was given. Each time is the one the session
    // reports for its last work.
    std::vector<std::chrono::steady_clock::duration> times;
    session.BeginSequence();
    for (int i = 0; i < repeat; ++i) {
        session.RenderFrame(input);
        times.push_back(session.lastWorkTime());
    }
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    // An odd count takes the middle time and an even count the mean of the middle two: 5 renders
    // use times[2], 4 renders use times[1] and times[2].
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

}  // namespace

int RunApply(const HostOptions &hostOptions, const ApplyRequest &request) {
    std::string error;
    if (!CheckCollisions({{"IN", request.input, false},
                          {"--below", request.below, false},
                          {"--above", request.above, false},
                          {"OUT", request.output, true},
                          {"--preview", request.preview, true},
                          PreferencesOutput(hostOptions)})) {
        return kExitUsage;
    }
    // A copy, because --background may replace the background the caller passed in.
    HostOptions options = hostOptions;
    ImageInfo info;
    // The image is read this early because its size sets the default pivot and the layers are read
    // against it.
    auto image = ReadImageOrPrint(request.input, options.layout, &info);
    if (!image) return kExitFailure;
    double values[4];
    if (!ParseValues(request, image->width(), image->height(), values, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    if (!request.background.empty() && !ParseBackground(request.background, &options.background, &error)) {
        PrintError("--" + error);
        return kExitFailure;
    }
    std::unique_ptr<HostImage> below, above;
    // Both layers must be read before the image is moved into the session below, as ReadLayer
    // takes it as a reference.
    if (!request.below.empty() &&
        !(below = ReadLayer(request.below, "--below", *image, options.layout, &error))) {
        PrintError(error);
        return kExitFailure;
    }
    if (!request.above.empty() &&
        !(above = ReadLayer(request.above, "--above", *image, options.layout, &error))) {
        PrintError(error);
        return kExitFailure;
    }
    std::unique_ptr<HostImage> input;
    // Cloned before the image is handed over, because the apply changes the session's own image
    // and the timed renders need the original pixels.
    if (request.repeat > 0) input = image->Clone();
    auto session = OpenPluginOrPrint(options, {std::move(image), std::move(below), std::move(above)});
    if (!session) return kExitFailure;
    // The preview is made from the image before the filter changes it. Without one (a very thin image,
    // a refused buffer) the image itself is still made.
    std::unique_ptr<HostImage> preview;
    // A failed preview is only a warning: the apply goes on, and preview stays null so that
    // nothing is written for it later.
    if (!request.preview.empty() && !(preview = TakePreview(*session, values, &error))) {
        PrintWarning(error + "; " + request.preview + " was not written");
    }
    // With 17 significant digits a double survives the trip through text unchanged. One number
    // takes at most 24 characters, so four with three spaces and the final zero need 100 of the
    // 160 bytes.
    char script[160];
    std::snprintf(script, sizeof(script), "%.17g %.17g %.17g %.17g", values[0], values[1], values[2],
                  values[3]);
    const int32_t applied = session->Parameters(script);
    // A nonzero return is not enough: at least one render must have run and none may have failed,
    // or no output is written.
    const bool rendered = applied != 0 && session->renders() > 0 && session->failedRenders() == 0;
    std::chrono::steady_clock::duration median{};
    if (rendered && input) median = MedianRender(*session, *input, request.repeat);
    // Closed on both paths before anything is reported or written; the session object stays alive,
    // so its report and image can still be read afterwards.
    session->Close();
    if (!rendered) {
        PrintError(NotRenderedReport(*session));
        return kExitFailure;
    }
    // The info read with the input goes along with the main output only; the preview below is
    // written without it.
    if (!WriteImage(request.output, *session->image(), &error, &info, request.write)) {
        PrintError(error);
        return kExitFailure;
    }
    if (preview && !WriteImage(request.preview, *preview, &error, nullptr, request.write)) {
        PrintError(error);
        return kExitFailure;
    }
    if (input) {
        const double milliseconds = std::chrono::duration<double, std::milli>(median).count();
        // For 1920 by 1080 pixels this is 2.0736, so a median of 4 ms prints 518.4 Mpix/s. A
        // median of zero prints 0.0 instead of dividing by it.
        const double megapixels = double(input->width()) * double(input->height()) / 1e6;
        std::fprintf(stderr, "render median %.3f ms, %.1f Mpix/s\n", milliseconds,
                     milliseconds > 0 ? megapixels / (milliseconds / 1e3) : 0.0);
    }
    return StatusAfterRefusals(*session);
}

Command AddApplyCommand(CLI::App &app) {
    // Layout is kept beside the request because it ends up in the host options, not in
    // ApplyRequest. The shared pointer keeps all of it alive from parsing until the command runs.
    struct Parsed {
        CommonOptions common;
        ApplyRequest request;
        std::string layout = "rgba";
    };
    auto parsed = std::make_shared<Parsed>();
    CLI::App *command = app.add_subcommand("apply", "mirror an image through the plug-in's scripted apply");
    AddCommonOptions(*command, parsed->common);
    AddImageWriteOptions(*command, parsed->request.write);
    command->add_option("IN", parsed->request.input, "input image: PNG, JPEG, TIFF or WebP")->required();
    command->add_option("OUT", parsed->request.output, "output image; .png, .jpg, .tif or .webp")
        ->required()
        ->check(ImageOutputName());
    command->add_option("--pivot", parsed->request.pivot,
                        "pivot X,Y in image pixels (default: the image centre)");
    command->add_option("--angle", parsed->request.angle, "mirror angle in degrees (default 0)");
    command->add_option("--fade", parsed->request.fade, "opacity of the mirrored side, 0 to 1 (default 1)");
    command->add_option("--below", parsed->request.below, "image of the layer beneath, of the image's size");
    command->add_option("--above", parsed->request.above, "image of the layer above, of the image's size");
    command->add_option(
        "--background", parsed->request.background,
        "host background: color:R,G,B or check:R,G,B,R,G,B (default check:255,255,255,204,204,204)");
    command
        ->add_option("--preview", parsed->request.preview,
                     "also open the requester first and write the preview picture it shows to this image")
        ->check(ImageOutputName());
    // The lower bound of 1 leaves 0 to mean that no timing was asked for.
    command
        ->add_option("--repeat", parsed->request.repeat,
                     "after the apply, render N more times and print the median time of one render")
        ->check(CLI::Range(1, 100000));
    command->add_option("--layout", parsed->layout, "byte order of the host's pixels: rgba, bgra or argb")
        ->check(CLI::IsMember({"rgba", "bgra", "argb"}));
    return {command, RunWithOptions(parsed, [](HostOptions options, const Parsed &p) {
                // The optional can be dereferenced because the IsMember check admits exactly the
                // names ParseLayout knows and the default is one of them. A layout added to one
                // list has to be added to the other.
                options.layout = *ParseLayout(p.layout);
                return RunApply(options, p.request);
            })};
}

}  // namespace vitrelle::host
