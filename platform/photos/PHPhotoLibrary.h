// The photo library: one folder of real image and movie files with its index, the authorization
// that guards it, all-or-nothing change transactions and the observers told of every change.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/photos/PhotosTypes.h"

class PHPhotoLibraryChangeObserver;
class PhotoLibraryIndex;
class DispatchQueue;
class UIViewController;

class PHPhotoLibrary : public std::enable_shared_from_this<PHPhotoLibrary> {
 public:
  using ChangeCompletion = std::function<void(bool success, const std::shared_ptr<Error>& error)>;
  using AuthorizationHandler = std::function<void(PHAuthorizationStatus status)>;

  // The library of the folder chosen with openSharedLibraryAtPath, else of defaultLibraryPath();
  // opened on first use. nullptr when the folder cannot be opened.
  static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();
  // Opens (indexing any media files the index does not know yet) and installs the shared library.
  static std::shared_ptr<PHPhotoLibrary> openSharedLibraryAtPath(const std::string& folder, Error* error = nullptr);
  // Forgets the shared library; the next sharedPhotoLibrary() opens it again.
  static void closeSharedLibrary();
  // "Media/Photo Library" under the sandbox home.
  static std::string defaultLibraryPath();
  // Opens a library that is not the shared one (tests, tools).
  static std::shared_ptr<PHPhotoLibrary> openLibraryAtPath(const std::string& folder, Error* error = nullptr);

  // Authorization. The status comes from a setting: setAuthorizationStatus, else the environment
  // variable CORV_PHOTOS_AUTHORIZATION ("notDetermined", "restricted", "denied", "authorized",
  // "limited" or the number), else not determined.
  static PHAuthorizationStatus authorizationStatus();  // the read-write status, limited shown as authorized
  static PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel accessLevel);
  // A request while not determined takes the prepared answer (setAuthorizationRequestAnswer, by
  // default authorized) and keeps it; otherwise the current status is given. The handler runs on
  // a thread other than the caller's.
  static void requestAuthorization(AuthorizationHandler handler);  // limited is reported as authorized
  static void requestAuthorizationForAccessLevel(PHAccessLevel accessLevel, AuthorizationHandler handler);
  static void setAuthorizationStatus(PHAuthorizationStatus status);
  static void setAuthorizationStatusForAccessLevel(PHAccessLevel accessLevel, PHAuthorizationStatus status);
  static void setAuthorizationRequestAnswer(PHAuthorizationStatus status);
  // Back to the environment's choice, with no limited selection, no picker hook and no store.
  static void resetAuthorizationSettings();
  // Keeps the answers (the statuses and the limited selection) in the property list at path, as
  // the system keeps them for an application between runs: what is stored there is taken now, and
  // every later answer, status change or selection is written back. An empty path keeps nothing.
  static void setAuthorizationStorePath(const std::string& path);
  // Whether fetches may read the library now.
  static bool canReadLibrary();
  // Stand-in setting for a run that lists every photo's properties: a library opened after it is
  // set reads each new photo's properties whole while indexing it and keeps them for the requests
  // that follow (PhotoLibraryIndex::setKeepsPropertiesWhenIndexing).
  static void setKeepsPropertiesWhenIndexing(bool keeps);

  // Limited access: the identifiers the user chose; fetches see only these while the status is limited.
  static void setLimitedSelection(std::vector<std::string> identifiers);
  static std::vector<std::string> limitedSelection();
  // Adds the identifiers not there yet (the chosen ones, the assets the application made).
  static void addToLimitedSelection(const std::vector<std::string>& identifiers);
  // The picker in which the user changes the limited selection. The hook plays the user's part and
  // returns the newly chosen identifiers (added to the selection). Without a hook the picker's
  // screen (PHLimitedLibraryPickerViewController) is presented from controller and offers every
  // photo and video of the library; without a hook or a controller nothing is chosen. The
  // completion runs on the main queue with the newly chosen identifiers, after the screen closed.
  using LimitedPickerHook = std::function<std::vector<std::string>()>;
  static void setLimitedLibraryPickerHook(LimitedPickerHook hook);
  void
  presentLimitedLibraryPickerFromViewController(UIViewController* controller,
                                                std::function<void(const std::vector<std::string>&)> completionHandler);

  // Runs changeBlock on the library's queue, where change requests may be made; then saves all of
  // them or none. completionHandler (may be empty) runs afterwards on that queue, never on the
  // caller's thread; observers are told of a saved change after it.
  void performChanges(std::function<void()> changeBlock, ChangeCompletion completionHandler);
  // The same, waiting for the result; must not be called from the library's queue.
  bool performChangesAndWait(std::function<void()> changeBlock, Error* error = nullptr);
  // Whether a change asked for is not yet saved, or its observers not yet told of it.
  bool hasChangesInProgress() const { return changesInProgress_.load() > 0; }

  // Observers are held weakly; an observer that is gone is dropped.
  void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);
  void unregisterChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);

  PhotoLibraryIndex& index() { return *index_; }
  const std::string& folder() const;

  explicit PHPhotoLibrary(std::unique_ptr<PhotoLibraryIndex> index);
  ~PHPhotoLibrary();

 private:
  std::unique_ptr<PhotoLibraryIndex> index_;
  std::shared_ptr<DispatchQueue> queue_;
  std::atomic<int> changesInProgress_{0};
  std::mutex observersMutex_;
  std::vector<std::weak_ptr<PHPhotoLibraryChangeObserver>> observers_;
};
