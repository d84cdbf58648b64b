// How every command that runs the plug-in starts: its images read, then the
// plug-in opened on them, each failure printed as the command's error line.
#ifndef VITRELLE_COMMAND_START_H
#define VITRELLE_COMMAND_START_H

#include <memory>
#include <string>

#include "host/base/host_image.h"
#include "host/imageio/image_info.h"
#include "host/session/host_session.h"
#include "host/session/open_plugin.h"

namespace vitrelle::host {

// --below or --above: an image file of the image's own size; nullptr with *error, which starts with the
// option, otherwise.
std::unique_ptr<HostImage> ReadLayer(const std::string &path, const char *option, const HostImage &image,
                                     PixelLayout layout, std::string *error);

// The input image; null once the reason is printed, for the command to end with kExitFailure.
std::unique_ptr<HostImage> ReadImageOrPrint(const std::string &path, PixelLayout layout, ImageInfo *info);
// The plug-in opened on these images; null once the reason is printed, for the command to end with
// kExitFailure.
std::unique_ptr<HostSession> OpenPluginOrPrint(const HostOptions &options, PluginImages images);

}  // namespace vitrelle::host

#endif
