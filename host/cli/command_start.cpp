#include "host/cli/command_start.h"

#include <utility>

#include "host/cli/cli_options.h"
#include "host/imageio/image_io.h"

namespace vitrelle::host {

std::unique_ptr<HostImage> ReadLayer(const std::string &path, const char *option, const HostImage &image,
                                     PixelLayout layout, std::string *error) {
    auto layer = ReadImage(path, layout, error);
    if (!layer) {
        *error = std::string(option) + ": " + *error;
        return nullptr;
    }
    if (layer->width() != image.width() || layer->height() != image.height()) {
        *error = std::string(option) + ": " + path + " is " + std::to_string(layer->width()) + " x " +
                 std::to_string(layer->height()) + ", the image is " + std::to_string(image.width()) + " x " +
                 std::to_string(image.height());
        return nullptr;
    }
    return layer;
}

std::unique_ptr<HostImage> ReadImageOrPrint(const std::string &path, PixelLayout layout, ImageInfo *info) {
    std::string error;
    auto image = ReadImage(path, layout, &error, info);
    if (!image) PrintError(error);
    return image;
}

std::unique_ptr<HostSession> OpenPluginOrPrint(const HostOptions &options, PluginImages images) {
    OpenedPlugin plugin = OpenPlugin(options, std::move(images));
    if (!plugin.session) {
        PrintError(plugin.error);
        return nullptr;
    }
    if (!plugin.opened) {
        PrintError(WithRefusals(*plugin.session, kPluginNotOpened));
        return nullptr;
    }
    return std::move(plugin.session);
}

}  // namespace vitrelle::host
