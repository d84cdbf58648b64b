// libvips started once for the whole program, its warnings kept for the error line.
#ifndef VITRELLE_VIPS_INIT_H
#define VITRELLE_VIPS_INIT_H

#include <vips/vips.h>

#include <memory>
#include <string>

namespace vitrelle::host {

// Starts libvips the first time; every later call returns at once.
void StartVips();

// The first warning libvips gave since the last call, which it then forgets.
std::string TakeWarning();

// The last line of libvips' error buffer and its first warning, which it then forgets.
std::string VipsError();

struct VipsUnref {
    void operator()(void *object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsUnref>;
using VipsRegionPtr = std::unique_ptr<VipsRegion, VipsUnref>;

inline constexpr char kExifHeader[] = "Exif\0\0";  // 6 bytes before the TIFF structure in JPEG and libvips

}  // namespace vitrelle::host

#endif
