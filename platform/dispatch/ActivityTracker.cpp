// The ledger of screen work in progress.
#include "platform/dispatch/ActivityTracker.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/dispatch/RunLoop.h"

namespace {
struct Ledger {
  std::mutex mutex;
  uint64_t next = 1;
  std::map<uint64_t, const char*> open;  // id -> what
  std::atomic<size_t> count{0};
};
// Never destroyed: tokens may go among the exit handlers.
Ledger& ledger() {
  static Ledger* l = new Ledger;
  return *l;
}
}  // namespace

ActivityTracker::Token ActivityTracker::begin(const char* what) {
  auto& l = ledger();
  uint64_t id;
  {
    std::lock_guard lock(l.mutex);
    id = l.next++;
    l.open.emplace(id, what);
    l.count.fetch_add(1);
  }
  // The token holds no object: its deleter closes the entry, and wakes a main thread that waits
  // for the work to end.
  return Token(static_cast<const void*>(nullptr), [id](const void*) {
    auto& l = ledger();
    {
      std::lock_guard lock(l.mutex);
      l.open.erase(id);
      l.count.fetch_sub(1);
    }
    RunLoop::main().wakeUp();
  });
}

size_t ActivityTracker::count() { return ledger().count.load(); }

std::vector<std::string> ActivityTracker::inProgress() {
  auto& l = ledger();
  std::lock_guard lock(l.mutex);
  std::vector<std::string> names;
  for (const auto& [id, what] : l.open) names.emplace_back(what);
  return names;
}
