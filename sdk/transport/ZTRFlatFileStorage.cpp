// The flat-file event store.
#include "sdk/transport/ZTRFlatFileStorage.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTRDirectorySizeTracker.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRKeptMeasure.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRStorageEventSelector.h"
#include "sdk/transport/ZTRStorageMetadata.h"
#include "sdk/transport/ZTRUploadBatch.h"
#include "sdk/transport/ZTRUploadCoordinator.h"

namespace {

// Keeps each event as one archive file whose name carries ID, tier, expiry and mapping ID, so that
// selecting and expiring can start from a directory listing. Disk work is queued on storageQueue_,
// and the methods named sync... expect to run there already. Events wait in a folder per target,
// move into a batch folder for an upload, and are then deleted with it or moved back. A size
// tracker over the events root lets storeEvent hold the limit. The promise methods near the end
// mostly wrap the callback methods.
constexpr const char* kInternalInconsistency = "NSInternalInconsistencyException";

std::shared_ptr<FileManager> files() { return FileManager::defaultManager(); }

// Empty fields are kept, since the file name parsers count them: "a--b" gives "a", "" and "b", and
// an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::string lastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string storeDirectory(const char* name) {
  std::string path = ZTREventsRootURL() + "/ZTRFlatFileStorage/" + name;
  // Asking for the path also creates the folder and those above it, so callers can go on to list
  // it or write into it.
  files()->createDirectoryAtPath(path, true);
  return path;
}

std::string targetDirectory(ZTRTarget target) {
  std::string path = ZTRFlatFileStorage::eventDataStoragePath() + "/" + std::to_string(target);
  files()->createDirectoryAtPath(path, true);
  return path;
}

// Library-data keys name files in one directory: a key that could leave it is refused.
bool isSafeKey(const std::string& key) {
  // An empty key, "." and ".." would name a folder, a slash would lead into another one, and a
  // zero byte would cut the path short in C calls.
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

Error unsafeKeyError(const std::string& key) {
  return Error(kZTRFlatFileStorageErrorDomain, -1,
               Value::Dictionary{{kLocalizedFailureReasonErrorKey, "The library data key is not a file name: " + key}});
}

// Uses the machine's own byte order; syncNextBatchID reads the counter back with the same kind of
// memcpy.
Data int32Bytes(int32_t value) {
  Data bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

}  // namespace

// ---- Shared instance and class-load step ----

std::shared_ptr<ZTRFlatFileStorage> ZTRFlatFileStorage::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRFlatFileStorage>(std::make_shared<ZTRFlatFileStorage>());
  return *shared;
}

ZTRFlatFileStorage::ZTRFlatFileStorage(std::shared_ptr<ZTRUploadCoordinator> uploadCoordinator,
                                       std::shared_ptr<ZTRApplicationProtocol> application)
    : storageQueue_(DispatchQueue::create("com.zoderi.ZTRFlatFileStorage")),
      uploadCoordinator_(uploadCoordinator ? std::move(uploadCoordinator) : ZTRUploadCoordinator::sharedInstance()),
      application_(application ? std::move(application) : ZTRApplication::sharedApplication()) {
  // Queued in the constructor, the measuring comes ahead of all other work of this store. The
  // block holds startMeasure_ and not the store, because shared_from_this cannot be used before
  // the constructor has finished.
  storageQueue_->async([measure = startMeasure_] { syncMeasureAtStart(*measure); });
}

// Defined here, where ZTRDirectorySizeTracker is a complete type, as deleting one through a
// unique_ptr requires.
ZTRFlatFileStorage::~ZTRFlatFileStorage() = default;

// Makes the tracker on first use; to be called on the storage queue, as it changes sizeTracker_
// and startMeasure_ without a lock.
ZTRDirectorySizeTracker& ZTRFlatFileStorage::sizeTracker() {
  if (!sizeTracker_) {
    std::string root = ZTREventsRootURL();
    sizeTracker_ = std::make_unique<ZTRDirectorySizeTracker>(root);
    // The size measured at the start spares a walk of the disk, but counts only if it was taken
    // for the same root. It is dropped afterwards in either case, because later writes make it out
    // of date.
    if (startMeasure_->size && startMeasure_->root == root) sizeTracker_->setMeasuredSize(*startMeasure_->size);
    startMeasure_->size.reset();
  }
  // Whatever asks for the tracker may change what the store holds: the targets found at the start
  // are listed again from then on.
  startMeasure_->leftoverTargets.reset();
  return *sizeTracker_;
}

// Called before changes that the kept measure does not follow: batches, expiry, library data and
// metrics. storeEvent is the one writer that keeps it current, through willChange and record.
void ZTRFlatFileStorage::syncStopKeepingMeasure() {
  if (startMeasure_->kept) startMeasure_->kept->stopFollowing();
}

// The pointer is weak, so the store does not keep its delegate alive and callers must test for
// null. The lock is needed because blocks on the storage queue read it while another thread may
// set it.
std::shared_ptr<ZTRStorageDelegate> ZTRFlatFileStorage::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void ZTRFlatFileStorage::setDelegate(const std::shared_ptr<ZTRStorageDelegate>& delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = delegate;
}

// ---- Paths and names ----

std::string ZTRFlatFileStorage::eventDataStoragePath() { return storeDirectory("ztr_event_data"); }
// Made by the first batch (its own folder is made with the folders above it), not whenever its path
// is asked for: a run that makes no batch makes no folder for batches, and a folder that is not
// there holds no batch.
std::string ZTRFlatFileStorage::batchDataStoragePath() {
  return ZTREventsRootURL() + "/ZTRFlatFileStorage/ztr_batch_data";
}
std::string ZTRFlatFileStorage::libraryDataStoragePath() { return storeDirectory("ztr_library_data"); }

std::string ZTRFlatFileStorage::batchPathForTarget(ZTRTarget target, int64_t batchID, Date expirationDate) {
  // A date before 1970 is held at 0, since converting a negative double to an unsigned type is
  // undefined. Fractions are cut off: target 3, batch 7 and 1000.9 seconds give the name
  // "3-7-1000".
  auto seconds = static_cast<unsigned long long>(std::max(0.0, expirationDate.timeIntervalSince1970()));
  return batchDataStoragePath() + "/" + std::to_string(target) + "-" + std::to_string(batchID) + "-" +
         std::to_string(seconds);
}

// The order of the fields must match eventComponentsFromFilename. The mapping ID comes last
// because it may contain "-" itself, while the event ID must not. An event with ID E1, tier 1,
// expiry 1000 and mapping ID "a-b" is named "E1-1-1000-a-b".
std::string ZTRFlatFileStorage::pathForTarget(ZTRTarget target, const std::string& eventID, ZTREventQoS qosTier,
                                              Date expirationDate, const std::string& mappingID) {
  auto seconds = static_cast<unsigned long long>(std::max(0.0, expirationDate.timeIntervalSince1970()));
  return eventDataStoragePath() + "/" + std::to_string(target) + "/" + eventID + "-" + std::to_string(qosTier) + "-" +
         std::to_string(seconds) + "-" + percentEncodedMappingID(mappingID);
}

// ASCII letters, digits and "-" stay as they are in a file name; every other byte is percent-encoded.
std::string ZTRFlatFileStorage::percentEncodedMappingID(const std::string& mappingID) {
  // A slash in a mapping ID becomes "%2F", so it cannot add a level to the path. The percent sign
  // is not in the set either and becomes "%25", which keeps the decoding unambiguous.
  static const CharacterSet allowed = CharacterSet::characterSetWithCharactersInString(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-");
  return Text::addingPercentEncoding(mappingID, allowed);
}

std::optional<std::string> ZTRFlatFileStorage::percentDecoded(const std::string& text) {
  // A mapping ID is taken back byte for byte, as it was named.
  return Text::removingPercentEncodingOfBytes(text);
}

std::optional<Value::Dictionary> ZTRFlatFileStorage::eventComponentsFromFilename(const std::string& fileName) {
  auto parts = split(fileName, '-');
  // Three dashes are the least a valid name has. Whatever follows the third belongs to the mapping
  // ID: "E1-1-1000-a-b" splits into five parts, and the last two are joined again to "a-b". The
  // result is still percent-encoded, and syncPathsForTarget decodes it before comparing.
  if (parts.size() < 4) return std::nullopt;
  std::string mappingID = parts[3];
  for (size_t i = 4; i < parts.size(); ++i) mappingID += "-" + parts[i];
  Value::Dictionary components;
  components.set(kZTREventComponentsEventIDKey, Value(parts[0]));
  components.set(kZTREventComponentsQoSTierKey, Value(Value(parts[1]).integerValue()));
  components.set(kZTREventComponentsExpirationKey,
                 Value(Date::dateWithTimeIntervalSince1970(static_cast<double>(Value(parts[2]).integerValue()))));
  components.set(kZTREventComponentsMappingIDKey, Value(mappingID));
  return components;
}

std::optional<Value::Dictionary> ZTRFlatFileStorage::batchComponentsFromFilename(const std::string& fileName) {
  auto parts = split(fileName, '-');
  // Exactly three fields are accepted. A negative batch ID, as in "3--1-1000", would split into
  // four and be refused, which is why syncNextBatchID gives out no ID below 0.
  if (parts.size() != 3) return std::nullopt;
  Value::Dictionary components;
  components.set(kZTRBatchComponentsTargetKey, Value(Value(parts[0]).integerValue()));
  components.set(kZTRBatchComponentsBatchIDKey, Value(Value(parts[1]).integerValue()));
  components.set(kZTRBatchComponentsExpirationKey,
                 Value(Date::dateWithTimeIntervalSince1970(Value(parts[2]).doubleValue())));
  return components;
}

// ---- Storing ----

void ZTRFlatFileStorage::storeEvent(std::shared_ptr<ZTREvent> event, ZTRStoreCompletion completion) {
  ZTRLogDebug("Saving event: %s", event ? event->description().c_str() : "(nil)");
  // An event without payload bytes is refused here because initWithCoder could not read it back.
  // This completion runs on the caller's thread, whereas the later ones run on the storage queue.
  if (!event || !event->serializedDataObjectBytes()) {
    ZTRLogDebug("The event was nil, so it was not saved.");
    if (completion) completion(false, Error(kInternalInconsistency, -1));
    return;
  }
  if (!completion) {
    completion = [event](bool wasWritten, const std::optional<Error>& error) {
      ZTRLogDebug("event %s stored. success:%s error:%s", event->eventID().c_str(), wasWritten ? "YES" : "NO",
                  error ? error->description().c_str() : "(null)");
    };
  }
  auto application = application_;
  // Both the expiry handler and the end of the queued block may end the background task. Each
  // swaps in the invalid identifier with exchange, so the real one is handed out once, to
  // whichever comes first. It is shared because the handler can outlive this call.
  auto taskID = std::make_shared<std::atomic<ZTRBackgroundIdentifier>>(ZTRBackgroundIdentifierInvalid);
  std::weak_ptr<ZTRApplicationProtocol> weakApplication = application;
  taskID->store(application->beginBackgroundTaskWithName("ZTRStorage", [weakApplication, taskID] {
    if (auto app = weakApplication.lock()) app->endBackgroundTask(taskID->exchange(ZTRBackgroundIdentifierInvalid));
  }));

  // Keeps the store alive until the queued block has run.
  auto self = shared_from_this();
  storageQueue_->async([self, event, completion, application, taskID] {
    std::string path =
        pathForTarget(event->target(), event->eventID(), event->qosTier(), event->expirationDate(), event->mappingID());
    Error archiveError;
    auto archive = ZTRArchiveObject(Value::object(event), "", &archiveError);
    if (!archive) {
      completion(false, archiveError);
    } else {
      // Storing the same event again replaces its file: the old bytes leave the total.
      uint64_t replaced = files()->fileExistsAtPath(path) ? ZTRDirectorySizeTracker::fileSizeAtURL(path) : 0;
      uint64_t current = self->sizeTracker().directoryContentSize();
      // The limit is checked as if the old file were already gone. With 900 bytes in total, 100 of
      // them to be replaced and an archive of 150, the sum compared with the limit is 950, not
      // 1050.
      current = current >= replaced ? current - replaced : 0;
      if (current + archive->size() > kZTRFlatFileStorageSizeLimit) {
        Error error(kZTRFlatFileStorageErrorDomain, 0,
                    Value::Dictionary{{kLocalizedFailureReasonErrorKey, "Storage size limit has been reached."}});
        // The delegate learns which event was dropped before the completion reports the failure;
        // both run on the storage queue, so neither should block it for long.
        if (auto delegate = self->delegate()) {
          ZTRLogDebug("Delegate notified that event with mapping ID %s was dropped.", event->mappingID().c_str());
          delegate->storageDidDropEvent(*self, event);
        }
        completion(false, error);
      } else {
        Error writeError;
        auto kept = self->startMeasure_->kept;
        // The kept measure covers what lies below its own root. The added slash keeps a root
        // "/a/b" from matching a path under "/a/bc".
        if (kept && !path.starts_with(kept->root() + "/")) kept = nullptr;
        // The order matters: willChange comes before the file is touched and record after the
        // tracker has the new total. If the write fails, following stops and nothing is recorded.
        if (kept) kept->willChange();
        if (!ZTRWriteArchiveData(*archive, path, &writeError, false)) {
          ZTRLogDebug("Attempt to write archive failed: path:%s error:%s", path.c_str(),
                      writeError.description().c_str());
          if (kept) kept->stopFollowing();
          completion(false, writeError);
        } else {
          ZTRLogDebug("Writing archive succeeded: %s", path.c_str());
          completion(true, std::nullopt);
          // The total changes only after a successful write. The old file is taken off first and
          // the new one added: 900 less 100 plus 150 gives 950.
          if (replaced) self->sizeTracker().fileWasRemovedAtPath(path, replaced);
          self->sizeTracker().fileWasAddedAtPath(path, archive->size());
          if (kept) {
            // Cuts the path down to the event's folder relative to the root: with root "/r", the
            // path "/r/x/3/name" gives "x/3".
            std::string folder = path.substr(kept->root().size() + 1);
            kept->record(folder.substr(0, folder.find_last_of('/')), event->target(),
                         self->sizeTracker().directoryContentSize());
          }
          // Comes after the write, so that a forced upload finds the event on disk.
          if (event->qosTier() == kZTREventQoSFast) self->uploadCoordinator_->forceUploadForTarget(event->target());
        }
      }
    }
    // Reached on success and on each kind of failure, so the background task does not stay open.
    application->endBackgroundTask(taskID->exchange(ZTRBackgroundIdentifierInvalid));
  });
}

// ---- Batches ----

std::optional<int64_t> ZTRFlatFileStorage::syncNextBatchID() {
  // Reads the counter and stores its successor in one call: the first block sets batchID, and the
  // second returns the value to write. A stored 7 is handed out as 7 and leaves 8 in the file.
  // While batchID stays unset, nothing is written and the caller gets nullopt.
  std::optional<int32_t> batchID;
  syncLibraryDataForKey(
      kZTRBatchIDCounterKey,
      [&](const std::optional<Data>& data, const std::optional<Error>& error) {
        if (error && data) return;
        // No stored counter, as before the first batch, or one shorter than four bytes starts the
        // numbering at 0.
        if (!data || data->size() < 4) {
          batchID = 0;
          return;
        }
        int32_t value = 0;
        std::memcpy(&value, data->data(), 4);
        // A negative ID would make a batch directory name with one "-" too many, which no later
        // step can parse: its events would never return to the store. Such a counter restarts.
        batchID = value < 0 ? 0 : value;
      },
      [&]() -> std::optional<Data> {
        if (!batchID) return std::nullopt;
        // After the largest ID the counter starts again at 0 rather than turning negative.
        return int32Bytes(*batchID == INT32_MAX ? 0 : *batchID + 1);
      });
  if (!batchID) return std::nullopt;
  return *batchID;
}

// Selects by file name alone, without opening a file. An empty set puts no limit on its property,
// and a name must meet all the sets that are not empty. A folder that cannot be listed gives an
// empty result, just like one without matches.
std::set<std::string> ZTRFlatFileStorage::syncPathsForTarget(ZTRTarget target, const std::set<std::string>& eventIDs,
                                                             const std::set<long>& qosTiers,
                                                             const std::set<std::string>& mappingIDs) {
  std::string directory = targetDirectory(target);
  Error error;
  auto names = files()->contentsOfDirectoryAtPath(directory, &error);
  std::set<std::string> paths;
  if (!error.domain().empty()) {
    ZTRLogDebug("There was an error reading the contents of the target path: %s", error.description().c_str());
    return paths;
  }
  // Without a filter the names are not parsed, so files whose names do not follow the pattern are
  // included as well.
  bool takeAll = eventIDs.empty() && qosTiers.empty() && mappingIDs.empty();
  for (const auto& name : names) {
    if (name.empty() || name[0] == '.') continue;
    if (takeAll) {
      paths.insert(directory + "/" + name);
      continue;
    }
    auto components = eventComponentsFromFilename(name);
    if (!components) {
      ZTRLogDebug("There was an error reading the filename components: %s", name.c_str());
      continue;
    }
    if (!eventIDs.empty() && !eventIDs.count((*components)[kZTREventComponentsEventIDKey].asString())) continue;
    if (!qosTiers.empty() && !qosTiers.count((*components)[kZTREventComponentsQoSTierKey].integerValue())) continue;
    if (!mappingIDs.empty()) {
      // File names hold the encoded form while callers pass plain mapping IDs, so the name is
      // decoded first. One that cannot be decoded matches nothing.
      auto decoded = percentDecoded((*components)[kZTREventComponentsMappingIDKey].asString());
      if (!decoded || !mappingIDs.count(*decoded)) continue;
    }
    paths.insert(directory + "/" + name);
  }
  return paths;
}

void ZTRFlatFileStorage::pathsForTarget(ZTRTarget target, const std::set<std::string>& eventIDs,
                                        const std::set<long>& qosTiers, const std::set<std::string>& mappingIDs,
                                        std::function<void(std::set<std::string>)> completion) {
  if (!completion) completion = [](std::set<std::string>) {};
  auto self = shared_from_this();
  storageQueue_->async([self, target, eventIDs, qosTiers, mappingIDs, completion] {
    // The completion runs on the storage queue, so the paths are current while it runs but may be
    // moved or deleted by the blocks behind it.
    completion(self->syncPathsForTarget(target, eventIDs, qosTiers, mappingIDs));
  });
}

void ZTRFlatFileStorage::batchWithEventSelectorBatchExpirationOnComplete(
    std::shared_ptr<ZTRStorageEventSelector> selector, Date expiration, BatchCompletion completion) {
  auto self = shared_from_this();
  storageQueue_->async([self, selector, expiration, completion] {
    // Moving events into batch folders is not recorded in the kept measure, so following ends
    // first.
    self->syncStopKeepingMeasure();
    // The ID is taken before it is known whether any event matches, so a call that finds none
    // still uses up a number. Gaps in the numbering are therefore normal.
    auto batchID = self->syncNextBatchID();
    if (!batchID || !selector) {
      if (completion) completion(std::nullopt, std::nullopt);
      return;
    }
    // A property the selector leaves open becomes an empty set, which syncPathsForTarget reads as
    // no restriction.
    auto paths = self->syncPathsForTarget(selector->selectedTarget(),
                                          selector->selectedEventIDs().value_or(std::set<std::string>{}),
                                          selector->selectedQosTiers().value_or(std::set<long>{}),
                                          selector->selectedMappingIDs().value_or(std::set<std::string>{}));
    ZTREventList events;
    for (const auto& path : paths) {
      Error error;
      auto event = ZTRUnarchiveObjectAtPath(ZTREvent::kClassName, path, &error).asObject<ZTREvent>();
      if (!event) {
        ZTRLogDebug("Error deserializing event: %s", error.description().c_str());
        // A file that cannot be decoded would fail again for each later batch, so it is deleted
        // and left out of this one.
        files()->removeItemAtPath(path);
        continue;
      }
      std::string batchDirectory = batchPathForTarget(selector->selectedTarget(), *batchID, expiration);
      // Made inside the loop, the folder appears with the first readable event; a selection
      // without any leaves no empty batch folder behind.
      files()->createDirectoryAtPath(batchDirectory, true);
      Error moveError;
      if (!files()->moveItemAtPath(path, batchDirectory + "/" + lastPathComponent(path), &moveError)) {
        ZTRLogDebug("An event file wasn't moveable into the batch directory: %s", moveError.description().c_str());
      }
      events.push_back(event);
    }
    if (!completion) return;
    // A batch without events is reported as no batch: ID and list are both nullopt, which the
    // promise method turns into a rejection.
    if (events.empty()) {
      completion(std::nullopt, std::nullopt);
    } else {
      completion(batchID, events);
    }
  });
}

// Returns a list because target and expiry are part of the folder name too, so several folders can
// carry the same batch ID.
std::vector<std::string> ZTRFlatFileStorage::batchDirPathsForBatchID(int64_t batchID, Error* error) {
  std::string root = batchDataStoragePath();
  std::vector<std::string> paths;
  // The root is first made along with the first batch folder, so a missing one means no batches
  // and is not an error.
  if (!files()->fileExistsAtPath(root)) return paths;
  Error listError;
  auto names = files()->contentsOfDirectoryAtPath(root, &listError);
  if (!listError.domain().empty()) {
    setError(error, listError);
    return paths;
  }
  for (const auto& name : names) {
    auto components = batchComponentsFromFilename(name);
    if (components && (*components)[kZTRBatchComponentsBatchIDKey].integerValue() == batchID) {
      paths.push_back(root + "/" + name);
    }
  }
  return paths;
}

// Goes on after a failed move, so that one bad file does not hold back the rest. The descriptions
// of all failures are gathered under kUnderlyingErrorKey, and true is returned only if there were
// none.
bool ZTRFlatFileStorage::moveContentsOfDirectoryAtPath(const std::string& source, const std::string& destination,
                                                       Error* error) {
  Error listError;
  auto names = files()->contentsOfDirectoryAtPath(source, &listError);
  Value::Array errors;
  if (!listError.domain().empty()) errors.push_back(Value(listError.description()));
  for (const auto& name : names) {
    Error moveError;
    if (!files()->moveItemAtPath(source + "/" + name, destination + "/" + name, &moveError)) {
      errors.push_back(Value(moveError.description()));
    }
  }
  if (errors.empty()) return true;
  setError(error, Error(kZTRFlatFileStorageErrorDomain, -1, Value::Dictionary{{kUnderlyingErrorKey, Value(errors)}}));
  return false;
}

// Takes no lock and does not queue itself, so it must be called from a block on the storage queue,
// as the completion method and checkForExpirations do. With deleteEvents the batch folders go
// together with their files; without it the files first move back to where new selections can find
// them.
void ZTRFlatFileStorage::syncThreadUnsafeRemoveBatchWithID(int64_t batchID, bool deleteEvents) {
  syncStopKeepingMeasure();
  Error error;
  auto directories = batchDirPathsForBatchID(batchID, &error);
  if (!error.domain().empty()) {
    ZTRLogDebug("Failed to find event file paths for batchID: %" PRId64 ", error: %s", batchID,
                error.description().c_str());
    return;
  }
  for (const auto& directory : directories) {
    if (deleteEvents) {
      if (files()->removeItemAtPath(directory)) {
        ZTRLogDebug("Batch removed at path: %s", directory.c_str());
      } else {
        ZTRLogDebug("Failed to remove batch at path: %s", directory.c_str());
      }
      continue;
    }
    auto components = batchComponentsFromFilename(lastPathComponent(directory));
    Error moveError;
    bool moved = false;
    if (components) {
      // The caller knows only the batch ID; the target whose folder receives the events is read
      // from the batch folder's name.
      std::string destination = targetDirectory((*components)[kZTRBatchComponentsTargetKey].integerValue());
      moved = moveContentsOfDirectoryAtPath(directory, destination, &moveError);
      if (moved)
        ZTRLogDebug("Batched events at path: %s moved back to the storage: %s", directory.c_str(), destination.c_str());
    }
    if (!moved) ZTRLogDebug("Error encountered whilst moving events back: %s", moveError.description().c_str());
    files()->removeItemAtPath(directory);
  }
  // Whole folders were moved or deleted without reporting single sizes, so the cached total is
  // dropped and the next request measures the disk.
  sizeTracker().resetCachedSize();
}

void ZTRFlatFileStorage::removeBatchWithIDDeleteEventsOnComplete(int64_t batchID, bool deleteEvents,
                                                                 std::function<void()> completion) {
  auto self = shared_from_this();
  storageQueue_->async([self, batchID, deleteEvents, completion] {
    self->syncThreadUnsafeRemoveBatchWithID(batchID, deleteEvents);
    if (completion) completion();
  });
}

std::optional<std::vector<Value::Dictionary>> ZTRFlatFileStorage::syncBatchComponents() {
  Error error;
  auto names = files()->contentsOfDirectoryAtPath(batchDataStoragePath(), &error);
  // nullopt stands for a listing that failed and for one that is empty. When folders exist but
  // none belongs to the target, batchIDsForTargetOnComplete gives an empty set instead.
  if (!error.domain().empty() || names.empty()) return std::nullopt;
  std::vector<Value::Dictionary> batches;
  for (const auto& name : names) {
    if (auto components = batchComponentsFromFilename(name)) batches.push_back(std::move(*components));
  }
  return batches;
}

bool ZTRFlatFileStorage::syncDirectoryHasEvents(const std::string& directory) {
  bool any = false;
  files()->enumerateDirectory(directory, DirectoryEnumerationSkipsHiddenFiles, [&](const DirectoryEntry&) {
    any = true;
    // Returning false ends the walk at the first entry, so the cost does not grow with the number
    // of stored events.
    return false;
  });
  return any;
}

void ZTRFlatFileStorage::batchIDsForTargetOnComplete(ZTRTarget target, BatchIDsCompletion completion) {
  storageQueue_->async([target, completion] {
    if (!completion) return;
    auto batches = syncBatchComponents();
    if (!batches) {
      completion(std::nullopt);
      return;
    }
    std::set<int64_t> ids;
    for (const auto& components : *batches) {
      // Other targets' batches share the same folder, so the target from each name decides. The
      // set drops an ID that occurs in more than one folder.
      if (components[kZTRBatchComponentsTargetKey].integerValue() == target) {
        ids.insert(components[kZTRBatchComponentsBatchIDKey].integerValue());
      }
    }
    completion(ids);
  });
}

void ZTRFlatFileStorage::hasEventsForTargetOnComplete(ZTRTarget target, std::function<void(bool)> completion) {
  storageQueue_->async([target, completion] {
    bool any = syncDirectoryHasEvents(targetDirectory(target));
    if (completion) completion(any);
  });
}

// ---- Expiry ----

void ZTRFlatFileStorage::checkForExpirations() {
  auto self = shared_from_this();
  storageQueue_->async([self] {
    ZTRLogDebug("Checking for expired events and batches");
    // Expiry deletes files, which the kept measure does not follow.
    self->syncStopKeepingMeasure();
    double now = Date::now().timeIntervalSince1970();
    std::string batchRoot = batchDataStoragePath();
    // Batches come before single events on purpose. An expired batch is dissolved and not deleted,
    // so its events return to their target folders, and the walk below then judges each by its own
    // expiry.
    for (const auto& name : files()->contentsOfDirectoryAtPath(batchRoot)) {
      auto components = batchComponentsFromFilename(name);
      if (!components) continue;
      if ((*components)[kZTRBatchComponentsExpirationKey].asDate().timeIntervalSince1970() < now) {
        self->syncThreadUnsafeRemoveBatchWithID((*components)[kZTRBatchComponentsBatchIDKey].integerValue(), false);
      }
    }
    // The paths are gathered first and deleted after the walk, so the folders do not change while
    // they are being listed.
    std::vector<std::string> expiredPaths;
    files()->enumerateDirectory(
        eventDataStoragePath(), DirectoryEnumerationSkipsHiddenFiles, [&](const DirectoryEntry& entry) {
          // Returning true goes on with the walk; the target folders themselves carry no expiry
          // and are passed over.
          if (entry.isDirectory) return true;
          auto components = eventComponentsFromFilename(entry.name);
          if (components && (*components)[kZTREventComponentsExpirationKey].asDate().timeIntervalSince1970() < now) {
            expiredPaths.push_back(entry.path);
          }
          return true;
        });
    ZTREventList expired;
    for (const auto& path : expiredPaths) {
      Error error;
      // The event is read before its file is deleted, because the delegate receives the events
      // themselves. One that cannot be decoded is deleted all the same but is missing from that
      // list.
      auto event = ZTRUnarchiveObjectAtPath(ZTREvent::kClassName, path, &error).asObject<ZTREvent>();
      if (!event)
        ZTRLogDebug("Error deserializing event while checking for expired events: %s", error.description().c_str());
      Error removeError;
      if (files()->removeItemAtPath(path, &removeError)) {
        ZTRLogDebug("Item deleted because it expired: %s", path.c_str());
        if (event) expired.push_back(event);
      } else {
        ZTRLogDebug("There was an error deleting an expired item: %s", removeError.description().c_str());
      }
    }
    // Called once with all expired events, after the deletions, and not at all when the list is
    // empty.
    auto delegate = self->delegate();
    if (delegate && !expired.empty()) {
      ZTRLogDebug("Delegate notified that %zu events were dropped.", expired.size());
      delegate->storageDidRemoveExpiredEvents(*self, expired);
    }
    // The deletions above were not reported to the tracker one by one, so the total is measured
    // anew when next needed.
    self->sizeTracker().resetCachedSize();
  });
}

// ---- Library data ----

void ZTRFlatFileStorage::syncLibraryDataForKey(const std::string& key, const DataCompletion& onFetchComplete,
                                               const NewValueBlock& setNewValue) {
  // Must run on the storage queue. Both blocks are called before this returns, the fetch block
  // first, so setNewValue can build on what was read; syncNextBatchID depends on that order. A
  // refused key never reaches setNewValue.
  if (!isSafeKey(key)) {
    if (onFetchComplete) onFetchComplete(std::nullopt, unsafeKeyError(key));
    return;
  }
  std::string path = libraryDataStoragePath() + "/" + key;
  Error readError;
  // A value is a file of the store, which holds no more than its limit in all.
  auto data = FileManager::readData(path, kZTRFlatFileStorageSizeLimit, &readError);
  if (onFetchComplete) { onFetchComplete(data, data ? std::nullopt : std::optional<Error>(readError)); }
  if (!setNewValue) return;
  auto newValue = setNewValue();
  // nullopt and empty data both mean no change, and the stored file stays. Deleting a value is the
  // task of removeLibraryDataForKey.
  if (!newValue || newValue->empty()) return;
  // The tracker is made (measuring the folder when it has no measure) before the write it is told of.
  ZTRDirectorySizeTracker& tracker = sizeTracker();
  // A file there that was not read (too large) leaves the total as well.
  const uint64_t replaced = data ? data->size() : ZTRDirectorySizeTracker::fileSizeAtURL(path);
  syncStopKeepingMeasure();
  Error writeError;
  if (ZTRWriteDataDurably(*newValue, path, &writeError)) {
    // A failed write leaves the total alone. After a good one the old size goes out and the new
    // one comes in, so a 4-byte counter replaced by another 4 bytes changes nothing.
    tracker.fileWasRemovedAtPath(path, replaced);
    tracker.fileWasAddedAtPath(path, newValue->size());
  } else {
    ZTRLogDebug("Error writing new value in libraryDataForKey: %s", writeError.description().c_str());
  }
}

void ZTRFlatFileStorage::libraryDataForKey(const std::string& key, DataCompletion onFetchComplete,
                                           NewValueBlock setNewValue) {
  auto self = shared_from_this();
  storageQueue_->async(
      [self, key, onFetchComplete, setNewValue] { self->syncLibraryDataForKey(key, onFetchComplete, setNewValue); });
}

void ZTRFlatFileStorage::storeLibraryData(const std::optional<Data>& data, const std::string& key,
                                          ErrorCompletion completion) {
  // Refused input is answered at once on the caller's thread; otherwise the completion runs on the
  // storage queue after the write.
  if (!data || data->empty()) {
    if (completion) completion(Error(kInternalInconsistency, -1));
    return;
  }
  if (!isSafeKey(key)) {
    if (completion) completion(unsafeKeyError(key));
    return;
  }
  auto self = shared_from_this();
  storageQueue_->async([self, data, key, completion] {
    std::string path = libraryDataStoragePath() + "/" + key;
    // The old size has to be read before the write, because afterwards the path holds the new
    // file.
    uint64_t replaced = files()->fileExistsAtPath(path) ? ZTRDirectorySizeTracker::fileSizeAtURL(path) : 0;
    ZTRDirectorySizeTracker& tracker = self->sizeTracker();
    self->syncStopKeepingMeasure();
    Error writeError;
    bool written = ZTRWriteDataDurably(*data, path, &writeError);
    if (written) {
      if (replaced) tracker.fileWasRemovedAtPath(path, replaced);
      tracker.fileWasAddedAtPath(path, data->size());
    }
    if (completion) completion(written ? std::nullopt : std::optional<Error>(writeError));
  });
}

void ZTRFlatFileStorage::removeLibraryDataForKey(const std::string& key, ErrorCompletion completion) {
  if (!isSafeKey(key)) {
    if (completion) completion(unsafeKeyError(key));
    return;
  }
  auto self = shared_from_this();
  storageQueue_->async([self, key, completion] {
    std::string path = libraryDataStoragePath() + "/" + key;
    // Removing a key that has no file counts as success, so callers may repeat the call.
    if (!files()->fileExistsAtPath(path)) {
      if (completion) completion(std::nullopt);
      return;
    }
    // Taken before the removal, since the size can no longer be asked for once the file is gone.
    uint64_t size = ZTRDirectorySizeTracker::fileSizeAtURL(path);
    self->syncStopKeepingMeasure();
    Error error;
    bool removed = files()->removeItemAtPath(path, &error);
    if (removed) self->sizeTracker().fileWasRemovedAtPath(path, size);
    if (completion) completion(removed ? std::nullopt : std::optional<Error>(error));
  });
}

void ZTRFlatFileStorage::storageSizeWithCallback(std::function<void(uint64_t)> callback) {
  if (!callback) return;
  auto self = shared_from_this();
  storageQueue_->async([self, callback] { callback(self->sizeTracker().directoryContentSize()); });
}

void ZTRFlatFileStorage::appWillBackground(const std::shared_ptr<ZTRApplication>&) {
  auto application = application_;
  storageQueue_->async([application] {
    // Everything queued before this has run; the task only marks that point.
    auto taskID = std::make_shared<std::atomic<ZTRBackgroundIdentifier>>(ZTRBackgroundIdentifierInvalid);
    std::weak_ptr<ZTRApplicationProtocol> weakApplication = application;
    taskID->store(application->beginBackgroundTaskWithName("ZTRStorage", [weakApplication, taskID] {
      if (auto app = weakApplication.lock()) app->endBackgroundTask(taskID->exchange(ZTRBackgroundIdentifierInvalid));
    }));
    application->endBackgroundTask(taskID->exchange(ZTRBackgroundIdentifierInvalid));
  });
}

// ---- Promises ----

Error ZTRFlatFileStorage::genericRejectedPromiseErrorWithReason(const std::string& reason) {
  return Error(kZTRFlatFileStorageErrorDomain, -1, Value::Dictionary{{kLocalizedFailureReasonErrorKey, reason}});
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::batchIDsForTarget(ZTRTarget target) {
  auto self = shared_from_this();
  // The wrapped method only queues another block on the same queue and returns, so the promise
  // waits for it without blocking the queue. The same holds for the other wrappers below.
  return RIDUduzuvu::onQueueWrapObjectCompletion(storageQueue_, [self, target](RIDUduzuvu::ObjectCompletion done) {
    self->batchIDsForTargetOnComplete(target, [done](std::optional<std::set<int64_t>> ids) {
      if (!ids) {
        // The lack of a batch listing resolves to an empty Value and does not reject;
        // removeAllBatchesForTargetDeleteEvents takes that as nothing to do.
        done(Value());
        return;
      }
      Value::Array array;
      for (int64_t id : *ids) array.push_back(Value(id));
      done(Value(array));
    });
  });
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::removeBatchWithIDDeleteEvents(int64_t batchID, bool deleteEvents) {
  auto self = shared_from_this();
  return RIDUduzuvu::onQueueWrapCompletion(storageQueue_, [self, batchID, deleteEvents](RIDUduzuvu::Completion done) {
    self->removeBatchWithIDDeleteEventsOnComplete(batchID, deleteEvents, done);
  });
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::removeBatchesWithIDsDeleteEvents(const std::vector<int64_t>& batchIDs,
                                                                     bool deleteEvents) {
  std::vector<Value> promises;
  // Each batch gets its own promise and its own block on the queue, so other work can run between
  // two removals. The joined promise then resolves to an empty Value in place of the single
  // results.
  for (int64_t id : batchIDs) promises.push_back(Value::object(removeBatchWithIDDeleteEvents(id, deleteEvents)));
  return RIDUduzuvu::onQueueAll(storageQueue_, promises)->onQueueThen(storageQueue_, [](const Value&) {
    return Value();
  });
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::removeAllBatchesForTargetDeleteEvents(ZTRTarget target, bool deleteEvents) {
  auto self = shared_from_this();
  return batchIDsForTarget(target)->onQueueThen(storageQueue_, [self, deleteEvents](const Value& ids) -> Value {
    // Covers both the empty Value for a missing listing and an empty array: the promise resolves
    // without touching the disk.
    if (!ids.isArray() || ids.asArray().empty()) return Value::object(RIDUduzuvu::resolvedWith(Value()));
    std::vector<int64_t> batchIDs;
    for (const auto& id : ids.asArray()) batchIDs.push_back(id.integerValue());
    // The events of every batch go back to the store.
    (void)deleteEvents;
    return Value::object(self->removeBatchesWithIDsDeleteEvents(batchIDs, false));
  });
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::hasEventsForTarget(ZTRTarget target) {
  auto self = shared_from_this();
  return RIDUduzuvu::onQueueWrapBoolCompletion(storageQueue_, [self, target](RIDUduzuvu::BoolCompletion done) {
    self->hasEventsForTargetOnComplete(target, done);
  });
}

RIDUduzuvu::Ptr
ZTRFlatFileStorage::batchWithEventSelectorBatchExpiration(std::shared_ptr<ZTRStorageEventSelector> selector,
                                                          Date expiration) {
  auto self = shared_from_this();
  return RIDUduzuvu::onQueueAsync(storageQueue_, [self, selector, expiration](RIDUduzuvu::FulfillBlock fulfill,
                                                                              RIDUduzuvu::RejectBlock reject) {
    self->batchWithEventSelectorBatchExpirationOnComplete(
        selector, expiration, [fulfill, reject](std::optional<int64_t> batchID, std::optional<ZTREventList> events) {
          // A missing or empty batch becomes a rejection, so a fulfilled promise carries a
          // ZTRUploadBatch with at least one event.
          if (!batchID || !events || events->empty()) {
            reject(std::make_shared<Error>(
                genericRejectedPromiseErrorWithReason("There are no events for the selector.")));
            return;
          }
          fulfill(Value::object(std::make_shared<ZTRUploadBatch>(*batchID, std::move(*events))));
        });
  });
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::fetchStorageMetadata() {
  auto self = shared_from_this();
  return RIDUduzuvu::onQueueAsync(storageQueue_, [self](RIDUduzuvu::FulfillBlock fulfill, RIDUduzuvu::RejectBlock) {
    // The current size is worked out on the storage queue, where the tracker may be used.
    fulfill(Value::object(ZTRStorageMetadata::metadataWithCurrentCacheSize(self->sizeTracker().directoryContentSize(),
                                                                           kZTRFlatFileStorageSizeLimit)));
  });
}

RIDUduzuvu::Ptr ZTRFlatFileStorage::fetchAndUpdateMetricsWithHandler(MetricsHandler handler) {
  // Reading, the handler and the write share one block, so the handler's result rests on the
  // metadata as it is on disk. The handler therefore runs on the storage queue.
  return RIDUduzuvu::onQueueDo(storageQueue_, [self = shared_from_this(), handler]() -> Value {
    std::string path = libraryDataStoragePath() + "/" + kZTRMetricsMetadataKey;
    Error readError;
    auto fetched =
        ZTRUnarchiveObjectAtPath(ZTRMetricsMetadata::kClassName, path, &readError).asObject<ZTRMetricsMetadata>();
    std::optional<Error> fetchError;
    if (!fetched) {
      // The handler gets an error whenever there is no metadata; if reading gave no reason, the
      // value-not-found error takes its place.
      fetchError = readError.domain().empty() ? Error(kCocoaErrorDomain, kCoderValueNotFoundError) : readError;
    }
    auto updated = handler ? handler(fetched, fetchError) : nullptr;
    // A null result, or metadata equal to what was read, leaves the file and the total as they
    // are.
    if (!updated || (fetched && updated->isEqualToMetricsMetadata(*fetched))) return Value();
    Error writeError;
    auto archive = ZTRArchiveObject(Value::object(updated), "", &writeError);
    if (!archive) return RIDUduzuvu::errorValue(writeError);
    // The metadata file counts toward the store's size as every file below its root does.
    uint64_t replaced = ZTRDirectorySizeTracker::fileSizeAtURL(path);
    ZTRDirectorySizeTracker& tracker = self->sizeTracker();
    self->syncStopKeepingMeasure();
    // Failing to archive or to write resolves to an error Value and leaves the total unchanged.
    // After success the difference counts: 300 bytes replaced by 340 add 40.
    if (!ZTRWriteArchiveData(*archive, path, &writeError)) return RIDUduzuvu::errorValue(writeError);
    tracker.fileWasRemovedAtPath(path, replaced);
    tracker.fileWasAddedAtPath(path, archive->size());
    return Value();
  });
}
