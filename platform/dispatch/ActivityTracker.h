// The work in progress that a screen waits for: loads of metadata, thumbnails and images, image
// decoding, save jobs, photo-library changes and their notices, questions to the user on their way.
//
//   auto activity = ActivityTracker::begin("image request");
//   queue->async([activity, ...] { ...; DispatchQueue::main()->async([activity, ...] { ... }); });
//
// A piece of work counts from begin() until the last copy of its token goes: a token captured in
// the closures that carry the work to its end (the main-queue block that shows the result
// included) ends the activity when the work ends, whether it delivered, failed or was cancelled.
// A scripted user waits until nothing is in progress before the next step.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ActivityTracker {
 public:
  using Token = std::shared_ptr<const void>;

  // what names the work for a report of what a wait is still waiting for.
  static Token begin(const char* what);
  static size_t count();
  static bool isIdle() { return count() == 0; }
  // The names of the work in progress, oldest first (repeats kept).
  static std::vector<std::string> inProgress();
};
