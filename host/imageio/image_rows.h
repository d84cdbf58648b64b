// Straight pixels handed to an encoder a strip at a time, and the bytes it gives back.
#ifndef VITRELLE_IMAGE_ROWS_H
#define VITRELLE_IMAGE_ROWS_H

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vitrelle::host {

// Rows of straight 8-bit pixels, 3 (RGB) or 4 (RGBA) channels. fill is called from several
// threads at once, for different rows.
struct ImageRows {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 4;
    std::function<void(int32_t first, int32_t count, uint8_t *out)> fill;
};

// Called with the file's bytes in order; false with *error stops the encoding.
using ByteSink = std::function<bool(const uint8_t *data, size_t size, std::string *error)>;

// Strips 0 to count - 1 made by encode (strip index, strip to fill) on all cores, handed to write
// in order; the first false from write stops the rest. One strip in flight a thread, and one
// more waiting to be written, bound the memory.
template <typename Strip, typename Encode, typename Write>
bool EncodeStripsInOrder(int32_t count, const Encode &encode, const Write &write) {
    int32_t next = 0;
    bool ok = true;
    const size_t tokens = size_t(std::max(2, tbb::this_task_arena::max_concurrency() + 1));
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, int32_t>(tbb::filter_mode::serial_in_order,
                                                [&](tbb::flow_control &control) -> int32_t {
                                                    if (next >= count || !ok) {
                                                        control.stop();
                                                        return 0;
                                                    }
                                                    return next++;
                                                }) &
                    tbb::make_filter<int32_t, std::shared_ptr<Strip>>(tbb::filter_mode::parallel,
                                                                      [&](int32_t index) {
                                                                          auto strip =
                                                                              std::make_shared<Strip>();
                                                                          encode(index, *strip);
                                                                          return strip;
                                                                      }) &
                    tbb::make_filter<std::shared_ptr<Strip>, void>(tbb::filter_mode::serial_in_order,
                                                                   [&](std::shared_ptr<Strip> strip) {
                                                                       if (ok) ok = write(*strip);
                                                                   }));
    return ok;
}

}  // namespace vitrelle::host

#endif
