// The plug-in's requester code linked in directly and served by a reference
// host session: the session loads the built plug-in only to exist; every call
// under test goes to the objects linked into this program, with their own
// module state.
#ifndef VITRELLE_TESTS_REQUESTER_FIXTURE_H
#define VITRELLE_TESTS_REQUESTER_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "tests/host/host_fixture.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {

// A pixel in component order: channel0, channel1, channel2, alpha.
struct Px {
    int c0, c1, c2, a;
    bool operator==(const Px &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Px &p) {
    return out << "(" << p.c0 << ", " << p.c1 << ", " << p.c2 << ", " << p.a << ")";
}

inline Px GetPx(const ImageBuffer *buffer, int x, int y) {
    const uint8_t *p = buffer->pixels + (size_t(y) * size_t(buffer->width) + size_t(x)) * 4;
    return {p[buffer->channel0], p[buffer->channel1], p[buffer->channel2], p[buffer->alphaChannel]};
}

inline void PutPx(ImageBuffer *buffer, int x, int y, Px value) {
    uint8_t *p = buffer->pixels + (size_t(y) * size_t(buffer->width) + size_t(x)) * 4;
    p[buffer->channel0] = uint8_t(value.c0);
    p[buffer->channel1] = uint8_t(value.c1);
    p[buffer->channel2] = uint8_t(value.c2);
    p[buffer->alphaChannel] = uint8_t(value.a);
}

inline void Paint(ImageBuffer *buffer, const std::function<Px(int, int)> &colour) {
    for (int y = 0; y < buffer->height; ++y) {
        for (int x = 0; x < buffer->width; ++x) PutPx(buffer, x, y, colour(x, y));
    }
}

class RequesterFixture : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        saved_ = new ModuleState(gModule);
        gModule.requester = 0;
        gModule.previewEnabled = 1;
        gModule.guideState = GUIDE_NONE;
        gModule.guide = GuideGeometry{};
    }

    void TearDown() override {
        if (session_) session_->record().pluginData = nullptr;
        HostFixture::TearDown();
        std::free(settings_);
        settings_ = nullptr;
        gModule = *saved_;
        delete saved_;
    }

    // A host session on an image of this size, with a settings record of our own.
    HostSession &StartWith(int32_t width, int32_t height) {
        // The record is ours, not the loaded plug-in's: keep the old session from closing it.
        if (session_) session_->record().pluginData = nullptr;
        HostSession &session = Start(width, height);
        std::free(settings_);
        settings_ = static_cast<MirrorSettings *>(std::calloc(1, sizeof(MirrorSettings)));
        settings_->fade = 1.0;
        session.record().pluginData = settings_;
        return session;
    }

    FilterRecord *record() { return &session_->record(); }

    HostWord Send(int32_t code, std::vector<HostWord> block) {
        return HostSession::Service(record(), code, block.data());
    }

    // Opens a requester with its picture control, as the layout would, and
    // makes it the module's requester.
    HostWord OpenRequesterWithPicture() {
        HostWord handle = Send(HS_OPEN_REQUESTER, {REQUESTER_WIDTH, REQUESTER_HEIGHT, 0, 0, 0});
        EXPECT_NE(handle, 0);
        Send(HS_REQUESTER, {RQ_ADD_CONTROL, handle, 9, 113, 166, 166, CTL_PREVIEW_IMAGE, KIND_PICTURE, 0});
        gModule.requester = handle;
        return handle;
    }

    MirrorSettings *settings_ = nullptr;

  private:
    ModuleState *saved_ = nullptr;
};

}  // namespace vitrelle::host

#endif
