// ICC profiles made with Little CMS, as the bytes a file would carry.
#pragma once

#include <lcms2.h>

#include <string>

namespace vitrelle::host {

// The profile's bytes; the profile is closed.
inline std::string ProfileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline std::string SrgbProfile() {
    return ProfileBytes(cmsCreate_sRGBProfile());
}

}  // namespace vitrelle::host
