// Deferred writes that later changes join.
//
//   DispatchAfterOrLastAtExit(queue, 1.0, [weakStore] { ...write the file... });
//
// The work runs on the queue after the delay, as DispatchQueue::afterOrAtExit's does; when the
// process ends normally first, the exit drain (DispatchShutdown.h) runs it once the other queued
// work has run, so that what that work changed meanwhile goes out in the same write.
#pragma once

#include <functional>
#include <memory>

class DispatchQueue;

void DispatchAfterOrLastAtExit(const std::shared_ptr<DispatchQueue>& queue, double seconds, std::function<void()> work);
