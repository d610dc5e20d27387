// The shared photo library, its authorization settings and its change transactions.
#include "platform/photos/PHPhotoLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHLimitedLibraryPickerViewController.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/photos/PhotoChangeTransaction.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "platform/uikit/UINavigationController.h"

namespace {

// Holds the process-wide access answers and the shared library, and runs change blocks against a
// library's index. The static methods read and write one settings object under its mutex, and
// changes to the statuses or the selection are written to the store when a path is set. A change
// is counted, queued, checked for access, run inside a transaction and committed; then its
// completion runs, and after that the observers are told. Helpers ending in Locked expect the
// settings' mutex to be held already, and application callbacks run after it is released.
struct AuthorizationSettings {
  std::mutex mutex;
  std::optional<PHAuthorizationStatus> readWrite;
  std::optional<PHAuthorizationStatus> addOnly;
  PHAuthorizationStatus requestAnswer = PHAuthorizationStatusAuthorized;
  std::vector<std::string> limitedSelection;
  PHPhotoLibrary::LimitedPickerHook pickerHook;
  std::string storePath;  // where the answers are kept between runs; empty: nowhere
};

// A function-local static is built on first use, and that is thread-safe, so callers need no
// set-up order; its mutex still guards every access to the fields.
AuthorizationSettings& settings() {
  static AuthorizationSettings s;
  return s;
}

// The mutex guards which library is the shared one, not the library itself: callers keep their own
// reference after the lock is released.
struct SharedLibrary {
  std::mutex mutex;
  std::shared_ptr<PHPhotoLibrary> library;
  std::string path;
};

SharedLibrary& shared() {
  static SharedLibrary s;
  return s;
}

// Matches exactly and by case: "limited" and "4" give the same status, while "Limited", "5" or an
// unset variable give nothing and leave the choice to the caller.
std::optional<PHAuthorizationStatus> statusFromText(const char* text) {
  if (!text) return std::nullopt;
  std::string t(text);
  if (t == "notDetermined" || t == "0") return PHAuthorizationStatusNotDetermined;
  if (t == "restricted" || t == "1") return PHAuthorizationStatusRestricted;
  if (t == "denied" || t == "2") return PHAuthorizationStatusDenied;
  if (t == "authorized" || t == "3") return PHAuthorizationStatusAuthorized;
  if (t == "limited" || t == "4") return PHAuthorizationStatusLimited;
  return std::nullopt;
}

// Caller holds the settings' mutex.
PHAuthorizationStatus readWriteStatusLocked(AuthorizationSettings& s) {
  // An answer that was set, requested or loaded wins over the environment, which is read again on
  // each call and not copied into the settings here.
  if (s.readWrite) return *s.readWrite;
  return statusFromText(std::getenv("CORV_PHOTOS_AUTHORIZATION")).value_or(PHAuthorizationStatusNotDetermined);
}

// Without an answer of its own, add-only access follows the read-write status. Limited restricts
// only what may be read, so it becomes authorized here: read-write limited and add-only unset
// gives limited for one level and authorized for the other.
PHAuthorizationStatus statusLocked(AuthorizationSettings& s, PHAccessLevel level) {
  if (level == PHAccessLevelAddOnly) {
    PHAuthorizationStatus status = s.addOnly ? *s.addOnly : readWriteStatusLocked(s);
    return status == PHAuthorizationStatusLimited ? PHAuthorizationStatusAuthorized : status;
  }
  return readWriteStatusLocked(s);
}

// These keys are used for both writing and reading the store; renaming one makes answers saved
// earlier go unnoticed.
constexpr const char* kStoreReadWrite = "ReadWrite";
constexpr const char* kStoreAddOnly = "AddOnly";
constexpr const char* kStoreLimitedSelection = "LimitedSelection";

// The range check comes before the cast, so a number outside the known statuses, such as -1,
// counts as no answer instead of becoming an invalid enum value.
std::optional<PHAuthorizationStatus> storedStatus(const Value& value) {
  if (!value.isInteger()) return std::nullopt;
  int64_t n = value.integerValue();
  if (n < PHAuthorizationStatusNotDetermined || n > PHAuthorizationStatusLimited) return std::nullopt;
  return static_cast<PHAuthorizationStatus>(n);
}

// Caller holds the settings' mutex. A store that cannot be written leaves the answers for this run.
void saveLocked(const AuthorizationSettings& s) {
  if (s.storePath.empty()) return;
  Value::Dictionary plist;
  // A status without an answer is left out, not written as not determined, so that after a reload
  // the environment can still decide it.
  if (s.readWrite) plist.set(kStoreReadWrite, Value(static_cast<int64_t>(*s.readWrite)));
  if (s.addOnly) plist.set(kStoreAddOnly, Value(static_cast<int64_t>(*s.addOnly)));
  Value::Array selection;
  for (const auto& id : s.limitedSelection) selection.push_back(Value(id));
  // Written even when empty, so that loading it clears the selection instead of leaving an older
  // one in place.
  plist.set(kStoreLimitedSelection, Value(std::move(selection)));
  auto data = PropertyListSerialization::dataWithPropertyList(Value(std::move(plist)), PropertyListFormat::XML);
  if (!data) return;
  FileManager::defaultManager()->createDirectoryAtPath(PathUtil::deletingLastPathComponent(s.storePath), true);
  // The atomic write replaces the file as a whole, so an interrupted save does not leave half a
  // property list behind.
  FileManager::writeData(*data, s.storePath, DataWritingAtomic | DataWritingSyncAtExit);
}

bool grants(PHAuthorizationStatus status) {
  return status == PHAuthorizationStatusAuthorized || status == PHAuthorizationStatusLimited;
}

}  // namespace

PHPhotoLibrary::PHPhotoLibrary(std::unique_ptr<PhotoLibraryIndex> index)
    : index_(std::move(index)), queue_(DispatchQueue::create("com.corvantis.photos.changes")) {}

// Defined here because the header only declares PhotoLibraryIndex, and unique_ptr needs the
// complete type to delete it.
PHPhotoLibrary::~PHPhotoLibrary() = default;

const std::string& PHPhotoLibrary::folder() const { return index_->folder(); }

std::string PHPhotoLibrary::defaultLibraryPath() {
  return PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(Sandbox::home(), "Media"), "Photo Library");
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::openLibraryAtPath(const std::string& folder, Error* error) {
  auto index = PhotoLibraryIndex::open(folder, error);
  if (!index) return nullptr;
  // The library must be owned by a shared_ptr, as performChanges calls shared_from_this.
  return std::make_shared<PHPhotoLibrary>(std::move(index));
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::openSharedLibraryAtPath(const std::string& folder, Error* error) {
  // Opened before the lock is taken, so indexing a large folder does not block users of the
  // present shared library; if opening fails, that library stays installed.
  auto library = openLibraryAtPath(folder, error);
  if (!library) return nullptr;
  auto& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.library = library;
  s.path = folder;
  return library;
}

void PHPhotoLibrary::closeSharedLibrary() {
  auto& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only this reference is dropped; a caller that still holds the library, or a queued change,
  // keeps it alive.
  s.library.reset();
  s.path.clear();
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary() {
  auto& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.library) {
    std::string path = s.path.empty() ? defaultLibraryPath() : s.path;
    // Opened under the lock, so two first callers cannot open the same folder twice. After a
    // failure the pointer stays null and the next call tries again.
    s.library = openLibraryAtPath(path, nullptr);
  }
  return s.library;
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus() {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  PHAuthorizationStatus status = statusLocked(s, PHAccessLevelReadWrite);
  return status == PHAuthorizationStatusLimited ? PHAuthorizationStatusAuthorized : status;
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel accessLevel) {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return statusLocked(s, accessLevel);
}

void PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel accessLevel, AuthorizationHandler handler) {
  PHAuthorizationStatus status;
  {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Decides and stores under one lock, so two requests at the same time cannot both find the
    // status undetermined. An add-only request finds it determined already when only the
    // read-write level has an answer.
    status = statusLocked(s, accessLevel);
    if (status == PHAuthorizationStatusNotDetermined) {
      status = s.requestAnswer;
      if (accessLevel == PHAccessLevelAddOnly) {
        // With limited as the prepared answer, an add-only request stores authorized in addOnly
        // and leaves readWrite untouched; a read-write request stores limited itself.
        if (status == PHAuthorizationStatusLimited) status = PHAuthorizationStatusAuthorized;
        s.addOnly = status;
      } else {
        s.readWrite = status;
      }
      saveLocked(s);
    }
  }
  // The answer's way to the screen that asked counts as work in progress.
  if (handler)
    DispatchQueue::global()->async(
        [handler, status, activity = ActivityTracker::begin("photo access answer")] { handler(status); });
}

void PHPhotoLibrary::requestAuthorization(AuthorizationHandler handler) {
  // The wrapper is passed on even when handler is empty, so the answer is still taken and stored;
  // the check for an empty handler therefore sits inside it.
  requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, [handler](PHAuthorizationStatus status) {
    if (handler) handler(status == PHAuthorizationStatusLimited ? PHAuthorizationStatusAuthorized : status);
  });
}

void PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatus status) {
  setAuthorizationStatusForAccessLevel(PHAccessLevelReadWrite, status);
}

void PHPhotoLibrary::setAuthorizationStatusForAccessLevel(PHAccessLevel accessLevel, PHAuthorizationStatus status) {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (accessLevel == PHAccessLevelAddOnly) s.addOnly = status;
  else s.readWrite = status;
  saveLocked(s);
}

void PHPhotoLibrary::setAuthorizationRequestAnswer(PHAuthorizationStatus status) {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The prepared answer is kept in memory only and is not part of the store.
  s.requestAnswer = status;
}

void PHPhotoLibrary::resetAuthorizationSettings() {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.readWrite.reset();
  s.addOnly.reset();
  s.requestAnswer = PHAuthorizationStatusAuthorized;
  s.limitedSelection.clear();
  s.pickerHook = nullptr;
  // Nothing is saved here, so the file keeps its former answers, and setting the same path again
  // brings them back.
  s.storePath.clear();
}

void PHPhotoLibrary::setKeepsPropertiesWhenIndexing(bool keeps) {
  PhotoLibraryIndex::setKeepsPropertiesWhenIndexing(keeps);
}

void PHPhotoLibrary::setAuthorizationStorePath(const std::string& path) {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Set before reading, so that even when the file is absent or unreadable the next change of an
  // answer writes a new one there.
  s.storePath = path;
  if (path.empty()) return;
  // Statuses and a selection of identifiers, far less than this: a larger file reads as a damaged one.
  constexpr uint64_t kMostStoreBytes = 16 * 1024 * 1024;
  auto data = FileManager::readData(path, kMostStoreBytes);
  auto plist = data ? PropertyListSerialization::propertyListWithData(*data) : std::nullopt;
  if (!plist || !plist->isDictionary()) return;
  const Value& stored = *plist;
  // A stored status replaces the one in memory; a missing or invalid one leaves it as it was.
  if (auto status = storedStatus(stored[kStoreReadWrite])) s.readWrite = status;
  if (auto status = storedStatus(stored[kStoreAddOnly])) s.addOnly = status;
  const Value& selection = stored[kStoreLimitedSelection];
  if (selection.isArray()) {
    s.limitedSelection.clear();
    for (const auto& id : selection.asArray()) {
      // Entries of another type are skipped, and the rest of the list is still taken.
      if (id.isString()) s.limitedSelection.push_back(id.asString());
    }
  }
}

bool PHPhotoLibrary::canReadLibrary() { return grants(authorizationStatusForAccessLevel(PHAccessLevelReadWrite)); }

void PHPhotoLibrary::setLimitedSelection(std::vector<std::string> identifiers) {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.limitedSelection = std::move(identifiers);
  saveLocked(s);
}

void PHPhotoLibrary::addToLimitedSelection(const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return;
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& id : identifiers) {
    // The search covers identifiers added by this same call, so adding b, b, c to a selection of
    // a, b gives a, b, c.
    if (std::find(s.limitedSelection.begin(), s.limitedSelection.end(), id) == s.limitedSelection.end()) {
      s.limitedSelection.push_back(id);
    }
  }
  saveLocked(s);
}

std::vector<std::string> PHPhotoLibrary::limitedSelection() {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.limitedSelection;
}

void PHPhotoLibrary::setLimitedLibraryPickerHook(LimitedPickerHook hook) {
  auto& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pickerHook = std::move(hook);
}

void PHPhotoLibrary::presentLimitedLibraryPickerFromViewController(
    UIViewController* controller, std::function<void(const std::vector<std::string>&)> completionHandler) {
  LimitedPickerHook hook;
  {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copied so that the hook runs without the lock; the mutex is not recursive, and a hook that
    // asked for the status or the selection would otherwise deadlock.
    hook = s.pickerHook;
  }
  auto finish = [completionHandler](const std::vector<std::string>& chosen) {
    if (completionHandler) DispatchQueue::main()->async([completionHandler, chosen] { completionHandler(chosen); });
  };
  if (hook || !controller) {
    // With neither hook nor controller the list is empty: the selection stays as it is, and the
    // completion still runs.
    std::vector<std::string> chosen = hook ? hook() : std::vector<std::string>{};
    addToLimitedSelection(chosen);
    finish(chosen);
    return;
  }
  // The screen offers everything the library holds, whatever the application may see now.
  std::vector<PHLimitedLibraryPickerViewController::Item> items;
  for (const auto& record : index_->state()->assets) {
    // The name the file came with is preferred, and the stored path serves when there is none;
    // either way only the last component is shown.
    std::string name =
        PathUtil::lastPathComponent(record.originalFilename.empty() ? record.path : record.originalFilename);
    items.push_back({record.localIdentifier, name});
  }
  auto current = limitedSelection();
  // Held weakly, so an open picker does not keep alive the screen that presented it.
  auto presenter = controller->weakAs<UIViewController>();
  auto picker = std::make_shared<PHLimitedLibraryPickerViewController>(
      std::move(items), std::set<std::string>(current.begin(), current.end()),
      [presenter, finish](std::optional<std::set<std::string>> checked) {
        // Stays empty after Cancel, which leaves the selection untouched and reports no new
        // identifiers.
        std::vector<std::string> added;
        if (checked) {
          auto& s = settings();
          std::lock_guard<std::mutex> lock(s.mutex);
          std::vector<std::string> selection;
          for (const auto& id : s.limitedSelection) {
            if (checked->count(id)) selection.push_back(id);  // kept, in the order they were chosen
          }
          for (const auto& id : *checked) {
            // With b, a, d selected before and a, b, c checked, the first loop keeps b, a and
            // drops d, then this one appends c: the selection becomes b, a, c, and only c is
            // reported as added.
            if (std::find(selection.begin(), selection.end(), id) == selection.end()) {
              selection.push_back(id);
              added.push_back(id);
            }
          }
          s.limitedSelection = std::move(selection);
          saveLocked(s);
        }
        // The settings' lock has been released by now. If the presenting screen is gone there is
        // nothing to dismiss, and the completion is queued at once.
        auto from = presenter.lock();
        if (!from) return finish(added);
        from->dismissViewControllerAnimated(true, [finish, added] { finish(added); });
      });
  // The navigation controller supplies the bar in which the picker's Cancel and Done buttons
  // appear.
  controller->presentViewController(std::make_shared<UINavigationController>(picker), true);
}

void PHPhotoLibrary::performChanges(std::function<void()> changeBlock, ChangeCompletion completionHandler) {
  // The queued block owns the library, so it outlives the change even if the caller drops its last
  // reference.
  auto self = shared_from_this();
  // Counted on the caller's thread before queueing, so hasChangesInProgress is already true when
  // the block has yet to start.
  ++changesInProgress_;
  queue_->async([self, changeBlock = std::move(changeBlock), completionHandler = std::move(completionHandler),
                 activity = ActivityTracker::begin("photo library change")] {
    // Counted until the observers have been told, whichever way the change ends.
    struct Done {
      std::atomic<int>& count;
      ~Done() { --count; }
    } done{self->changesInProgress_};
    std::shared_ptr<Error> error;
    bool ok = false;
    PhotoChangeTransaction::Outcome outcome;
    // Read when the change runs, not when it was asked for, so a status changed in between counts.
    PHAuthorizationStatus readWrite = authorizationStatusForAccessLevel(PHAccessLevelReadWrite);
    PHAuthorizationStatus addOnly = authorizationStatusForAccessLevel(PHAccessLevelAddOnly);
    // Either level is enough to run the block. When both refuse, only a restricted read-write
    // status gives the restricted error; denied and not determined both give the user-denied one.
    if (!grants(readWrite) && !grants(addOnly)) {
      bool restricted = readWrite == PHAuthorizationStatusRestricted;
      error = std::make_shared<Error>(Error::withDescription(
          PHPhotosErrorDomain, restricted ? PHPhotosErrorAccessRestricted : PHPhotosErrorAccessUserDenied,
          "The application has no access to the photo library"));
    } else {
      PhotoChangeTransaction transaction;
      try {
        // The scope covers the block alone and ends before the commit, also when the block throws.
        PhotoChangeTransaction::Scope scope(transaction);
        if (changeBlock) changeBlock();
      } catch (const Exception& e) {
        error = std::make_shared<Error>(
            Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorChangeNotSupported, e.name() + ": " + e.reason()));
      } catch (const std::exception& e) {
        error =
            std::make_shared<Error>(Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorInternalError, e.what()));
      }
      // A block that threw is never committed, so the requests it made before the exception are
      // not saved.
      if (!error) {
        Error e;
        ok = transaction.commit(*self->index_, &outcome, &e);
        if (!ok) error = std::make_shared<Error>(e);
      }
    }
    // What the application makes itself it may always see, as the platform adds it to a limited
    // selection.
    if (ok && readWrite == PHAuthorizationStatusLimited) addToLimitedSelection(outcome.createdAssets);
    // Runs before the observers are told and also after a failure, with ok false and the error.
    if (completionHandler) completionHandler(ok, error);
    if (!ok || (outcome.changedAssets.empty() && outcome.changedAlbums.empty())) return;
    // The set merges assets and albums into one list of identifiers, each held once.
    std::set<std::string> changed(outcome.changedAssets.begin(), outcome.changedAssets.end());
    changed.insert(outcome.changedAlbums.begin(), outcome.changedAlbums.end());
    auto change = std::make_shared<PHChange>(std::move(changed));
    std::vector<std::shared_ptr<PHPhotoLibraryChangeObserver>> observers;
    {
      std::lock_guard<std::mutex> lock(self->observersMutex_);
      auto& list = self->observers_;
      // Observers that are gone are removed here, so the list does not grow with dead entries even
      // if they never unregistered.
      list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
      for (const auto& w : list)
        if (auto o = w.lock()) observers.push_back(o);
    }
    // Called from a copy and without the lock, so an observer may register or unregister from
    // within the call; one removed during this round is still told of this change.
    for (const auto& o : observers) o->photoLibraryDidChange(change);
  });
}

bool PHPhotoLibrary::performChangesAndWait(std::function<void()> changeBlock, Error* error) {
  // Waiting here would hold up the very queue that has to run the change, so the call is refused
  // with an exception.
  if (queue_->isCurrent()) {
    Exception::raise("NSInternalInconsistencyException", "performChangesAndWait: called from the library's own queue");
  }
  DispatchSemaphore done(0);
  bool result = false;
  std::shared_ptr<Error> failure;
  // Capturing locals by reference works because this frame waits below until the completion has
  // signalled.
  performChanges(std::move(changeBlock), [&](bool success, const std::shared_ptr<Error>& e) {
    result = success;
    failure = e;
    done.signal();
  });
  // Ends once the completion has run, so the observers may not have been told yet when the caller
  // goes on.
  done.wait();
  if (!result && failure) setError(error, *failure);
  return result;
}

void PHPhotoLibrary::registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(observersMutex_);
  // No check for duplicates: an observer registered twice is told twice, and one
  // unregisterChangeObserver call removes both entries.
  observers_.push_back(observer);
}

void PHPhotoLibrary::unregisterChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer) {
  std::lock_guard<std::mutex> lock(observersMutex_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const auto& w) {
                                    // A gone observer locks to null and is dropped along with the
                                    // one asked for; passing null therefore only clears out the
                                    // gone ones.
                                    auto o = w.lock();
                                    return !o || o == observer;
                                  }),
                   observers_.end());
}
