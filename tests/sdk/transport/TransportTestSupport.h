// Test doubles shared by the transport tests: a recording storage, payloads, an application and a
// main bundle with an Info.plist of the test's own.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "sdk/transport/ZTRApplicationProtocol.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTREventDataObject.h"
#include "sdk/transport/ZTRStorageProtocol.h"

class BytesPayload : public ZTREventDataObject {
 public:
  // An absent value models a data object that yields no bytes, which is different from one that
  // yields empty bytes.
  explicit BytesPayload(std::optional<Data> bytes) : bytes_(std::move(bytes)) {}
  std::optional<Data> transportBytes() const override { return bytes_; }

 private:
  std::optional<Data> bytes_;
};

inline std::shared_ptr<BytesPayload> payload(const std::string& text) {
  return std::make_shared<BytesPayload>(Data(text.begin(), text.end()));
}

// Stores events in memory, synchronously.
class RecordingStorage : public ZTRStorageProtocol {
 public:
  void storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) override {
    {
      // The lock ends with this block, before the completion runs: the mutex is not recursive, so
      // a callback that asks for the delegate would otherwise lock up.
      std::lock_guard lock(mutex);
      events.push_back(event);
    }
    if (completion) completion(true, std::nullopt);
  }
  // Ignores the target and answers for the whole list. The callback is not checked here, so it
  // must not be empty.
  void hasEventsForTargetOnComplete(ZTRTarget, std::function<void(bool)> c) override { c(!events.empty()); }
  void batchWithEventSelectorBatchExpirationOnComplete(std::shared_ptr<ZTRStorageEventSelector>, Date,
                                                       BatchCompletion c) override {
    // No batch is ever formed: the missing ID and missing events tell the caller there is nothing
    // to upload.
    c(std::nullopt, std::nullopt);
  }
  void removeBatchWithIDDeleteEventsOnComplete(int64_t, bool, std::function<void()> c) override {
    if (c) c();
  }
  void batchIDsForTargetOnComplete(ZTRTarget, BatchIDsCompletion c) override { c(std::nullopt); }
  void checkForExpirations() override { ++expirationChecks; }
  void storeLibraryData(const std::optional<Data>&, const std::string&, ErrorCompletion c) override {
    if (c) c(std::nullopt);
  }
  void libraryDataForKey(const std::string&, DataCompletion c, NewValueBlock) override {
    // Answers "no data, no error" and leaves the new-value block unused.
    if (c) c(std::nullopt, std::nullopt);
  }
  void removeLibraryDataForKey(const std::string&, ErrorCompletion c) override {
    if (c) c(std::nullopt);
  }
  void storageSizeWithCallback(std::function<void(uint64_t)> c) override {
    if (c) c(0);
  }
  std::shared_ptr<ZTRStorageDelegate> delegate() const override {
    std::lock_guard lock(mutex);
    // Null once the delegate has been destroyed, because the storage does not keep it alive.
    return delegate_.lock();
  }
  void setDelegate(const std::shared_ptr<ZTRStorageDelegate>& d) override {
    std::lock_guard lock(mutex);
    delegate_ = d;
  }
  bool respondsToAppWillBackground() const override { return true; }
  // Counts calls, not targets: a storage registered for two targets is told twice.
  void appWillBackground(const std::shared_ptr<ZTRApplication>&) override { ++backgroundCalls; }

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<ZTREvent>> events;
  std::weak_ptr<ZTRStorageDelegate> delegate_;
  int expirationChecks = 0;
  int backgroundCalls = 0;
};

// Background tasks counted, never expiring on their own.
class CountingApplication : public ZTRApplicationProtocol {
 public:
  ZTRBackgroundIdentifier beginBackgroundTaskWithName(const std::string& name, std::function<void()> h) override {
    std::lock_guard lock(mutex);
    // Identifiers start at 1 and are not reused, so ending an old task cannot remove a newer one.
    ZTRBackgroundIdentifier id = next++;
    // The expiration handler is kept but not called here; a test can take it from the map and run
    // it to play an expiry.
    running[id] = {name, std::move(h)};
    return id;
  }
  void endBackgroundTask(ZTRBackgroundIdentifier id) override {
    std::lock_guard lock(mutex);
    // Ending an unknown or already ended task changes nothing.
    running.erase(id);
  }
  bool isRunningInBackground() const override { return background; }
  size_t runningCount() {
    std::lock_guard lock(mutex);
    return running.size();
  }

  std::mutex mutex;
  ZTRBackgroundIdentifier next = 1;
  std::map<ZTRBackgroundIdentifier, std::pair<std::string, std::function<void()>>> running;
  bool background = false;
};

// A main bundle in the sandbox whose Info.plist holds the given entries; the previous one comes back.
class MainBundleWithInfo {
 public:
  // The entries go into the plist unescaped, so they must be well-formed key and value elements.
  // The home directory should be the test's sandbox.
  MainBundleWithInfo(const std::string& home, const std::string& entries) {
    // Read before the swap below; an empty string stands for having had no main bundle.
    previous_ = Bundle::mainBundle() ? Bundle::mainBundle()->bundlePath() : std::string();
    std::string bundle = home + "/App.app";
    FileManager::defaultManager()->createDirectoryAtPath(bundle, true);
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
    FileManager::writeData(Data(plist.begin(), plist.end()), bundle + "/Info.plist", true);
    // Comes last, so that the Info.plist is already on disk when the bundle becomes the main one.
    Bundle::setMainBundlePath(bundle);
  }
  // Each object restores what it found, so nested ones must end in reverse order, as locals do.
  ~MainBundleWithInfo() { Bundle::setMainBundlePath(previous_); }

 private:
  std::string previous_;
};
