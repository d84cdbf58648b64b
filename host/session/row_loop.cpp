/*
 * Splits an inclusive range of rows into shares and runs a callback on them in a TBB arena. The
 * constructor sizes the arena, after raising the scheduler's limit where the count needs it. Run
 * blocks until the shares are done.
 */
#include "host/session/row_loop.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace vitrelle::host {

RowLoop::RowLoop(int threads, int64_t share)
    : threads_(threads > 0 ? threads : tbb::info::default_concurrency()), share_(share) {
    if (threads_ > tbb::info::default_concurrency()) {
        limit_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                       size_t(threads_));
    }
    arena_ = std::make_unique<tbb::task_arena>(threads_);
}

// The arena goes before the limit that let it have its threads.
RowLoop::~RowLoop() {
    arena_.reset();
}

void RowLoop::Run(RowFunction function, int64_t firstRow, int64_t lastRow, void *user) {
    if (function == nullptr || firstRow > lastRow) {
        return;
    }
    const int64_t rows = lastRow - firstRow + 1;
    // A few shares per thread keeps the threads busy when rows cost unequal time.
    const int64_t share = share_ > 0 ? share_ : std::max<int64_t>(1, rows / (int64_t(threads_) * 8));
    arena_->execute([&] {
        // blocked_range excludes its end, the callback's last row is included: rows 0 to 99 become
        // [0, 100). With 4 threads the chosen share is 100 / 32 = 3, so the range is halved until
        // no piece exceeds 3 rows.
        tbb::parallel_for(
            tbb::blocked_range<int64_t>(firstRow, lastRow + 1, size_t(share)),
            [&](const tbb::blocked_range<int64_t> &range) {
                const int32_t index = tbb::this_task_arena::current_thread_index();
                function(index, int32_t(range.begin()), int32_t(range.end() - 1), user);
            },
            tbb::simple_partitioner());
    });
}

}  // namespace vitrelle::host
