// Exporting an asset to a new file: with the passthrough preset its tracks are copied sample for
// sample into a QuickTime, MPEG-4 or 3GPP movie that carries exactly the session's metadata list.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/foundation/Error.h"

class AVAsset;

inline constexpr const char* AVAssetExportPresetPassthrough = "AVAssetExportPresetPassthrough";
inline constexpr const char* AVFileTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char* AVFileTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* AVFileTypeAppleM4V = "com.apple.m4v-video";
inline constexpr const char* AVFileType3GPP = "public.3gpp";
inline constexpr const char* AVFileType3GPP2 = "public.3gpp2";

enum AVAssetExportSessionStatus : long {
  AVAssetExportSessionStatusUnknown = 0,
  AVAssetExportSessionStatusWaiting = 1,
  AVAssetExportSessionStatusExporting = 2,
  AVAssetExportSessionStatusCompleted = 3,
  AVAssetExportSessionStatusFailed = 4,
  AVAssetExportSessionStatusCancelled = 5,
};

class AVAssetExportSession : public std::enable_shared_from_this<AVAssetExportSession> {
 public:
  AVAssetExportSession(std::shared_ptr<AVAsset> asset, std::string presetName);
  // Null for a preset the stand-in does not offer (only passthrough) or a null asset.
  static std::shared_ptr<AVAssetExportSession> exportSessionWithAsset(std::shared_ptr<AVAsset> asset,
                                                                      const std::string& presetName);
  static std::vector<std::string> allExportPresets();

  const std::shared_ptr<AVAsset>& asset() const { return asset_; }
  const std::string& presetName() const { return presetName_; }
  // QuickTime first, which holds every track; then each other movie type that can hold every audio
  // and video track of the asset as it is.
  std::vector<std::string> supportedFileTypes() const;

  // A file path; the file must not exist yet.
  std::string outputURL() const;
  void setOutputURL(std::string url);
  std::string outputFileType() const;
  void setOutputFileType(std::string type);
  AVMetadataItemList metadata() const;
  void setMetadata(AVMetadataItemList items);

  AVAssetExportSessionStatus status() const { return status_.load(); }
  std::shared_ptr<Error> error() const;
  float progress() const { return progress_.load(); }

  // Exports one file at a time for the whole process: a session queued behind another one waits
  // (status waiting). The handler runs once, on a background queue, when the session has finished.
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
  // Stops a waiting or running export; its partial file is removed and the status becomes cancelled.
  void cancelExport();

 private:
  void run();
  void finish(AVAssetExportSessionStatus status, std::shared_ptr<Error> error);

  std::shared_ptr<AVAsset> asset_;
  std::string presetName_;
  mutable std::mutex mutex_;
  std::string outputURL_;
  std::string outputFileType_;
  AVMetadataItemList metadata_;
  std::shared_ptr<Error> error_;
  std::function<void()> handler_;
  std::atomic<AVAssetExportSessionStatus> status_{AVAssetExportSessionStatusUnknown};
  std::atomic<float> progress_{0};
  std::atomic<bool> cancelled_{false};
  bool started_ = false;
};
