// The row pass split as finely as it can be, one row a share over many
// threads: every render and preview equals the one the plug-in makes calling
// its rows itself (a host before version 6 has no row loop). The threads are
// plain ones, so that ThreadSanitizer sees every hand-over; the host's own
// row loop is a library it cannot see into.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/common/golden_cases.h"
#include "tests/common/test_images.h"
#include "tests/host/host_fixture.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {
namespace {

constexpr int kThreads = 24;

// HS_ROW_LOOP on kThreads threads taking one row at a time; everything else as the reference host serves it.
HostWord VT_CDECL OneRowSharesService(FilterRecord *record, int32_t code, HostWord *block) {
    if (code != HS_ROW_LOOP || block == nullptr) {
        return HostSession::Service(record, code, block);
    }
    auto function = reinterpret_cast<RowFunction>(block[0]);
    const int64_t last = block[2];
    void *user = reinterpret_cast<void *>(block[3]);
    std::atomic<int64_t> next{block[1]};
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            for (int64_t row = next++; row <= last; row = next++) {
                function(index, int32_t(row), int32_t(row), user);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    return 1;
}

struct Values {
    const char *name;
    int32_t width, height;
    uint32_t seed;
    double pivotX, pivotY, angle, fade;
};

class RowLoopStress : public HostFixture {
  protected:
    // Host 5.0: the plug-in renders its rows itself, in order, on this thread.
    HostSession &StartOn(bool stressed, const Values &v) {
        options_.hostVersionMajor = stressed ? 6 : 5;
        options_.threads = 1;
        HostSession &session = Start(v.width, v.height);
        MakeTestImage(session.image()->pixels(), v.width, v.height, v.seed);
        if (stressed) session.record().hostService = &OneRowSharesService;
        return session;
    }

    std::vector<uint8_t> Applied(bool stressed, const Values &v) {
        HostSession &session = StartOn(stressed, v);
        EXPECT_EQ(session.Open(), 1);
        char script[160];
        std::snprintf(script, sizeof(script), "%.17g %.17g %.17g %.17g", v.pivotX, v.pivotY, v.angle, v.fade);
        EXPECT_EQ(session.Parameters(script), 1);
        session.Close();
        return Bytes(*session.image());
    }

    // The requester's picture once the values are the current frame's keys.
    std::vector<uint8_t> Previewed(bool stressed, const Values &v) {
        HostSession &session = StartOn(stressed, v);
        session.SetLayerBelow(session.image()->Clone());
        EXPECT_EQ(session.Open(), 1);
        EXPECT_EQ(session.Parameters(nullptr), 1);
        HostParamSet *set = session.paramSet();
        set->store.Find(PARAM_POSITION)->keys[0] = {v.pivotX, v.pivotY, 0};
        set->store.Find(PARAM_ANGLE)->keys[0] = {v.angle};
        set->store.Find(PARAM_FADE)->keys[0] = {v.fade};
        session.ChangeFrame(0);
        const WindowControl *picture = session.window().Find(CTL_PREVIEW_IMAGE);
        std::vector<uint8_t> bytes;
        if (picture != nullptr && picture->picture) bytes = Bytes(*picture->picture);
        session.Close();
        return bytes;
    }

    static std::vector<Values> Cases() {
        std::vector<Values> cases;
        for (const GoldenCase &c : kGoldenCases) {
            cases.push_back({c.name, c.width, c.height, c.seed, c.pivotX, c.pivotY, c.angle, c.fade});
        }
        cases.push_back({"large, steep", 301, 203, 11, 40.25, 170.75, 63.3, 0.6});
        cases.push_back({"large, corner", 301, 203, 12, 290, 10, 200, 0.35});
        return cases;
    }

  private:
    static std::vector<uint8_t> Bytes(const HostImage &image) {
        return std::vector<uint8_t>(image.pixels(), image.pixels() + image.byteCount());
    }
};

TEST_F(RowLoopStress, OneRowSharesOnManyThreadsRenderAsTheRowsInOrder) {
    for (const Values &v : Cases()) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> inOrder = Applied(false, v);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(Applied(true, v), inOrder) << "round " << round;
        }
    }
}

TEST_F(RowLoopStress, PreviewsOnManyThreadsEqualThePreviewOfTheRowsInOrder) {
    for (const Values &v : Cases()) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> inOrder = Previewed(false, v);
        ASSERT_FALSE(inOrder.empty());
        EXPECT_EQ(Previewed(true, v), inOrder);
    }
}

}  // namespace
}  // namespace vitrelle::host
