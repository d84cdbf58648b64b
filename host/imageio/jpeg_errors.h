// libjpeg's errors turned into a jump back to the caller, with the message kept.
#ifndef VITRELLE_JPEG_ERRORS_H
#define VITRELLE_JPEG_ERRORS_H

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>

#include <csetjmp>

namespace vitrelle::host {

// libjpeg's own handler ends the process; this one longjmps to jump, which the caller has set.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline jpeg_error_mgr *UseJpegErrors(JpegErrors *errors) {
    jpeg_std_error(&errors->base);
    errors->message[0] = '\0';
    errors->base.error_exit = [](j_common_ptr common) {
        auto *own = reinterpret_cast<JpegErrors *>(common->err);
        own->base.format_message(common, own->message);
        std::longjmp(own->jump, 1);
    };
    return &errors->base;
}

}  // namespace vitrelle::host

#endif
