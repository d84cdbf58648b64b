/*
 * Picks an image format for an output path: the special stream paths first, then the extension
 * without regard to case, and last the kind of thing that already exists at the path.
 */
#include "host/imageio/image_io.h"

#include "host/base/output_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vitrelle::host {

std::optional<ImageFormat> OutputFormat(const std::string &path, std::string *error) {
    if (path == "-" || StreamDescriptor(path)) return ImageFormat::kPng;
    std::string extension = std::filesystem::path(path).extension().string();
    // The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".png") return ImageFormat::kPng;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::kJpeg;
    if (extension == ".tif" || extension == ".tiff") return ImageFormat::kTiff;
    if (extension == ".webp") return ImageFormat::kWebp;
    // A device or a pipe has no name to go by: it gets PNG, as standard output does.
    struct stat status;
    // A missing path fails stat and goes on to the error, as do regular files and directories
    // without an extension.
    if (extension.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
        return ImageFormat::kPng;
    }
    *error = path + ": the output's extension must be .png, .jpg, .jpeg, .tif, .tiff or .webp";
    return std::nullopt;
}

}  // namespace vitrelle::host
