// Serial, concurrent, global and main dispatch queues.
//
//   auto q = DispatchQueue::create("com.example.store");             // serial
//   q->async([] { ... });
//   q->sync([] { ... });              // throws Exception (NSInternalInconsistencyException) when the
//                                     // caller already runs on this serial queue, instead of deadlocking
//   q->asyncAfter(DispatchTime::now() + 0.5, [] { ... });             // on the platform clock
//   DispatchQueue::global(DispatchQoS::userInitiated)->async(group, [] { ... });
//   DispatchQueue::main()->async([] { ... });   // runs when the main thread pumps RunLoop::main()
//   auto c = DispatchQueue::create("c", DispatchQueue::Attributes::concurrent);
//   c->asyncBarrier([] { ... });      // runs alone on c
//   if (q->isCurrent()) { ... }       // code runs on q (also inside a sync from q)
//   q->setSpecific(&kKey, ptr); DispatchQueue::getCurrentSpecific(&kKey);
//
// Global queues run on a thread pool that adds a thread whenever every worker is busy (up to a
// large cap), so a block that blocks on a semaphore does not stop the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchTime.h"

class DispatchGroup;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Attributes { serial, concurrent };
  enum class Kind { serial, concurrent, global, main };
  using Work = std::function<void()>;

  static std::shared_ptr<DispatchQueue> create(std::string label, Attributes attributes = Attributes::serial,
                                               DispatchQoS qos = DispatchQoS::defaultQoS);
  // The queue of the application's main run loop (see RunLoop).
  static std::shared_ptr<DispatchQueue> main();
  // The shared concurrent queue of a class; unspecified maps to the default class.
  static std::shared_ptr<DispatchQueue> global(DispatchQoS qos = DispatchQoS::defaultQoS);
  // dispatch_get_global_queue: identifier is a raw QoS value (25, 0x21...) or a legacy priority
  // (2 high, 0 default, -2 low, INT16_MIN background); flags must be 0.
  static std::shared_ptr<DispatchQueue> getGlobalQueue(long identifier, unsigned long flags = 0);
  // The innermost queue the calling code runs on, or nullptr on a plain thread.
  static std::shared_ptr<DispatchQueue> current();

  const std::string& label() const { return label_; }
  DispatchQoS qos() const { return qos_; }
  Kind kind() const { return kind_; }
  bool isMain() const { return kind_ == Kind::main; }
  bool isConcurrent() const { return kind_ == Kind::concurrent || kind_ == Kind::global; }

  void async(Work work);
  void async(const std::shared_ptr<DispatchGroup>& group, Work work);
  // On a concurrent queue made with create(), the block waits for the running ones and runs
  // alone; on serial and global queues it is a plain async.
  void asyncBarrier(Work work);
  // Runs work on the calling thread while holding the queue. Throws Exception when it would
  // deadlock: onto a serial (or the main) queue that the caller already runs on, or a barrier
  // onto a concurrent queue the caller runs on.
  void sync(const Work& work);
  void syncBarrier(const Work& work);
  void asyncAfter(DispatchTime deadline, Work work);
  void after(double seconds, Work work) { asyncAfter(DispatchTime::now() + seconds, std::move(work)); }
  // The same for work the process must not lose, such as a deferred write: when the process ends
  // normally first, the exit drain runs it early instead of dropping it (DispatchShutdown.h).
  void asyncAfterOrAtExit(DispatchTime deadline, Work work);
  void afterOrAtExit(double seconds, Work work) { asyncAfterOrAtExit(DispatchTime::now() + seconds, std::move(work)); }

  // dispatch_apply: runs work(0..iterations-1) concurrently and returns when all are done. At most
  // maxWidth threads take part (0: as many as the machine has); they share the indices as they go.
  static void concurrentPerform(size_t iterations, const std::function<void(size_t)>& work, size_t maxWidth = 0);
  void apply(size_t iterations, const std::function<void(size_t)>& work);

  // Stops starting new blocks until as many resume() calls; a running block is not interrupted.
  void suspend();
  void resume();  // throws Exception when not suspended

  // True while the calling thread runs a block of this queue (also in a nested sync from it).
  bool isCurrent() const;
  // How many blocks were handed to the queue so far (asynchronous, synchronous and fired
  // deadlines): a caller that reads the same count twice knows that no block came in between.
  uint64_t submissionCount() const;

  // Queue-specific values: an unretained context pointer per key, with an optional destructor
  // called when the value is replaced or the queue dies.
  void setSpecific(const void* key, void* context, void (*destructor)(void*) = nullptr);
  void* getSpecific(const void* key) const;
  // The value for key on the innermost current queue (dispatch_get_specific).
  static void* getCurrentSpecific(const void* key);

  struct State;
  struct SyncWaiter;
  struct Token {};
  DispatchQueue(Token, std::string label, Kind kind, DispatchQoS qos);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Runs main-queue blocks on the calling thread; used by RunLoop. Returns how many ran.
  size_t drainMain(size_t maxItems);
  bool hasPendingMainWork() const;
  // The uptime at which the earliest block scheduled for later on this queue falls due, or -1.
  double nextScheduledUptime() const;

 private:
  void enqueue(Work work, bool barrier);
  void scheduleAfter(DispatchTime deadline, Work work, bool runsAtExit);
  void drainSerial();
  void dispatchConcurrentLocked();
  void finishConcurrent(bool barrier);
  void releaseExclusive();
  void runSync(const Work& work, bool barrier);
  // Serial: marks the queue held by a drain about to be handed to the pool (submitDrain).
  void holdForDrainLocked();
  void submitDrain();
  // Serial: a sync caller that took the queue runs the blocks before its turn; answers whether its
  // turn came (it then holds the queue) or it must wait for it.
  bool runUpToTurn(SyncWaiter& waiter);
  void runAlone(const Work& work) noexcept;

  std::string label_;
  Kind kind_;
  DispatchQoS qos_;
  std::unique_ptr<State> state_;
};
