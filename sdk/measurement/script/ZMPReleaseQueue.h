// Deferred release of owned references, so that freeing a long chain of objects (a list of maps,
// nested closures) runs in a loop instead of one nested destructor per link.
#pragma once

#include <memory>

class ZMPReleaseQueue {
 public:
  // Takes over the reference; when it is the last one, the object is freed by the outermost
  // release loop of this thread rather than inside the caller's destructor.
  template <class T> static void release(std::shared_ptr<T>&& object) {
    if (!object) return;
    if (object.use_count() > 1) {
      object.reset();
      return;
    }
    enqueue(std::shared_ptr<void>(std::move(object)));
  }

 private:
  static void enqueue(std::shared_ptr<void>&& object);
};
