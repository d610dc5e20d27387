// The save job: rewrites the chosen assets one by one and commits them to the photo library at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class CLLocation;
class MetadataSnapshot;
class PHAdjustmentData;
class PHAsset;
class PHAssetChangeRequestHolder;
class PHAssetCollection;
class PHContentEditingInput;
class PHContentEditingInputRequestOptions;
class PHContentEditingOutput;
class SaveAssetsOperationParams;

// Names of the notifications a job posts.
inline constexpr const char* kDidSaveAssetsNotification = "DidSaveAssetsNotification";
inline constexpr const char* kDidSaveNewImageNotification = "DidSaveNewImageNotification";
inline constexpr const char* kDidOverwriteImageNotification = "DidOverwriteImageNotification";
// The user-info key of those two notifications: the identifiers of the assets a copy made
// (empty after an overwrite).
inline constexpr const char* kSavedLocalIdentifiersKey = "localIdentifiers";

// A new instance serves one job and keeps nothing afterwards. Make it with std::make_shared: the
// job's blocks keep it alive until they are done.
class Operations : public std::enable_shared_from_this<Operations> {
 public:
  using Completion = std::function<void()>;

  // How long (platform clock, seconds) the job waits for any one request of the library or the
  // exporter; one that has not answered by then is cancelled and its asset skipped, so a job always ends.
  static constexpr double kRequestTimeLimit = 300;

  Operations() = default;
  virtual ~Operations() = default;
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Whether a save job of this process is running: from its start until the notification that
  // tells the screens of its copies or its overwrite is posted (a job that posts none: until its
  // onComplete has returned).
  static bool hasJobsRunning();

  // Returns at once. The job runs on the user-initiated global queue and calls onComplete exactly
  // once at its end, on a background thread, also after an exception.
  void saveAssetsWithParams(const std::shared_ptr<SaveAssetsOperationParams>& params, Completion onComplete);

  // The image and video steps: a prepared change, or nil when the asset was skipped (the skip
  // event is then logged, once). Synchronous; never on the main thread.
  std::shared_ptr<PHAssetChangeRequestHolder>
  processImageAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                    const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy);
  std::shared_ptr<PHAssetChangeRequestHolder>
  processVideoAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                    const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy);

  // A holder with the arguments; the output is kept only when not copying.
  static std::shared_ptr<PHAssetChangeRequestHolder>
  prepareChangesForAsset(const std::shared_ptr<PHAsset>& asset, bool copyAsset, const std::string& fileUrl,
                         const std::shared_ptr<CLLocation>& location, const std::optional<Date>& creationDate,
                         const std::optional<bool>& isFavorite, const std::shared_ptr<PHContentEditingOutput>& output);

  // The album step: the assets go into the album titled with the bundle name, made when missing,
  // in a change nobody waits for.
  void addAssetsToAlbum(const std::vector<std::shared_ptr<PHAsset>>& assets);
  // The first user album with exactly that title, or nil.
  std::shared_ptr<PHAssetCollection> albumWithTitle(const std::string& title);

  // Notes that the asset could not be rewritten. The analytics event ("photo_skipped" or
  // "video_skipped") is logged when the asset's step ends without a change, with the first reason
  // noted, so an asset gives at most one event and a saved asset none. Safe from any thread.
  // detail is what the user is told of why (shownReason's text for the reason when empty).
  void assetWasSkipped(const std::shared_ptr<PHAsset>& asset, const std::string& reason,
                       const std::string& detail = std::string());

  // A photo or video the job did not save: its file name and why, in words for the user. Every
  // skip is written to the log with both when its step ends, and kept here for the screen.
  struct Skipped {
    std::string name;
    std::string reason;
  };
  std::vector<Skipped> skippedAssets() const;
  // The user's words for an analytics skip reason (the reason itself where it has none).
  static std::string shownReason(const std::string& reason);

  // The adjustment data of every output the job makes: the bundle identifier, version "0.1" and
  // the UTF-8 bytes of text ("performPhotoChanges" or "performVideoChanges").
  static std::shared_ptr<PHAdjustmentData> adjustmentDataWithText(const std::string& text);

  // Property-dictionary operations of the image rewrite. Sub-dictionaries are never changed in
  // place: each change stores a changed copy back under its key.
  //
  // String setter: a non-empty text is set under objectKey in the sub-dictionary dictionaryKey
  // (made when missing); nil or empty removes the key (a missing sub-dictionary stays missing).
  // The third argument is not consulted (callers pass nullptr).
  static void setMetadataDictionaryWithStringValueToDictionaryWithDictionaryKeyWithObjectKey(
      Value::Dictionary& properties, const std::optional<std::string>& stringValue,
      const Value::Dictionary* toDictionary, const std::string& dictionaryKey, const std::string& objectKey);
  // Value setter: as the string setter, but any non-nil value is set (an empty text too); a
  // number without a fraction is stored as a 64-bit integer.
  static void setMetadataDictionaryWithValueToDictionaryWithDictionaryKeyWithObjectKey(
      Value::Dictionary& properties, const Value& value, const Value::Dictionary* toDictionary,
      const std::string& dictionaryKey, const std::string& objectKey);
  // Removes key from dictionary, except that a sub-dictionary (at any depth) stays, emptied.
  static void removeKey(const std::string& key, Value::Dictionary& dictionary);

 protected:
  // The steps' insides; processImageAsset and processVideoAsset wrap them with the skip report.
  virtual std::shared_ptr<PHAssetChangeRequestHolder>
  rewriteImageAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                    const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy);
  virtual std::shared_ptr<PHAssetChangeRequestHolder>
  rewriteVideoAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                    const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy);
  // The library request for the overwrite continuation's input; the handler runs on a thread of
  // the library's choosing, with nil input on failure.
  using ContentEditingInputHandler =
      std::function<void(std::shared_ptr<PHContentEditingInput> input, const Value::Dictionary& info)>;
  virtual void requestContentEditingInput(const std::shared_ptr<PHAsset>& asset,
                                          const std::shared_ptr<PHContentEditingInputRequestOptions>& options,
                                          ContentEditingInputHandler handler);

 private:
  struct ImageWork;
  std::shared_ptr<PHAssetChangeRequestHolder>
  rewriteImageData(const std::shared_ptr<PHAsset>& asset, const std::optional<Data>& imageData,
                   const std::string& dataUTI, const std::optional<Date>& date,
                   const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy);
  std::shared_ptr<PHAssetChangeRequestHolder> overwriteContent(const std::shared_ptr<PHAsset>& asset,
                                                               const Data& encoded, const ImageWork& work);
  std::shared_ptr<PHAssetChangeRequestHolder>
  runStep(const std::shared_ptr<PHAsset>& asset,
          const std::function<std::shared_ptr<PHAssetChangeRequestHolder>()>& step);
  void logSkipEvent(const std::shared_ptr<PHAsset>& asset, const std::string& reason);
  class RunningJob;
  void runJob(const std::shared_ptr<SaveAssetsOperationParams>& params, const Completion& onComplete,
              const std::shared_ptr<RunningJob>& running);

  mutable std::mutex skipsMutex_;
  // local identifier -> the first reason noted and its words for the user
  std::map<std::string, std::pair<std::string, std::string>> pendingSkips_;
  std::vector<Skipped> skipped_;
};
