// Work spread over helper threads from the platform's lowest layer. The process's worker pool lives
// in the queues' layer (platform/dispatch), which this layer cannot link; the pool hands this layer
// its way to start a helper when it is made (WorkerPool.cpp). Until then, in a program without the
// pool, and once the pool has stopped at the process's end, the calling thread does all the work.
#pragma once

#include <cstddef>
#include <functional>

namespace SideBySide {

// Starts job on a helper thread of the pool; false when it cannot (the pool has stopped).
using HelperStarter = bool (*)(std::function<void()> job);
void setHelperStarter(HelperStarter starter);

// Runs work(i) once for every i below count, on the calling thread and on up to `helpers` helpers
// beside it, each taking the next i; returns when every i has run. The caller never waits for a
// helper that has not begun (a busy or stopped pool): a helper that begins later finds nothing left.
void forEach(size_t count, size_t helpers, const std::function<void(size_t)>& work);

}  // namespace SideBySide
