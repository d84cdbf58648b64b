// HS_ROW_LOOP: the row range split into shares over a pool of threads.
#ifndef VITRELLE_ROW_LOOP_H
#define VITRELLE_ROW_LOOP_H

#include <cstdint>
#include <memory>

#include "vitrelle/host_api.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

namespace vitrelle::host {

class RowLoop {
  public:
    // threads 0: all cores. share 0: a size chosen from the range and the thread count.
    RowLoop(int threads, int64_t share);
    ~RowLoop();
    // Returns only when every share has returned.
    void Run(RowFunction function, int64_t firstRow, int64_t lastRow, void *user);
    int threads() const { return threads_; }

  private:
    int threads_;
    int64_t share_;
    // Raises the worker limit when more threads than the hardware's were asked for, so the pool gets
    // them instead of a warning from the scheduler.
    std::unique_ptr<tbb::global_control> limit_;
    std::unique_ptr<tbb::task_arena> arena_;
};

}  // namespace vitrelle::host

#endif
