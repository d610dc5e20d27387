// The passthrough export: tracks copied by the media library, then the metadata atoms written by us,
// since the library's QuickTime writer renames keys and cannot keep the key spaces apart.
#include "platform/avfoundation/AVAssetExportSession.h"

#include <sys/stat.h>

#include <unistd.h>

#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVError.h"
#include "platform/avfoundation/MovieFile.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

// Copies a movie file's tracks into a new file, then writes the session's metadata into that file.
// Starting an export queues run(), which copies the settings, checks them, does both steps and
// leaves through finish() on each path. The mutex guards the settings, error, handler and started
// flag; status, progress and the cancel flag are atomics, so they can be polled without it. Output
// path, file type and metadata have to be set before the export starts, since run() may read them
// at once.
std::shared_ptr<Error> exportError(long code, const std::string& reason) {
  auto error =
      std::make_shared<Error>(AVFoundationErrorDomain, code,
                              Value::Dictionary{{kLocalizedDescriptionKey, "The operation could not be completed"},
                                                {kLocalizedFailureReasonErrorKey, reason}});
  return error;
}

// One export at a time, as the platform's export service queues sessions.
const std::shared_ptr<DispatchQueue>& exportQueue() {
  // A function-local static, so the queue is created on first use and shared by every session in
  // the process.
  static const auto queue = DispatchQueue::create("avfoundation.export");
  return queue;
}

}  // namespace

AVAssetExportSession::AVAssetExportSession(std::shared_ptr<AVAsset> asset, std::string presetName)
    : asset_(std::move(asset)), presetName_(std::move(presetName)) {}

std::shared_ptr<AVAssetExportSession> AVAssetExportSession::exportSessionWithAsset(std::shared_ptr<AVAsset> asset,
                                                                                   const std::string& presetName) {
  // The constructor does not check its arguments, so this test is what turns away null assets and
  // other presets.
  if (!asset || presetName != AVAssetExportPresetPassthrough) return nullptr;
  return std::make_shared<AVAssetExportSession>(std::move(asset), presetName);
}

std::vector<std::string> AVAssetExportSession::allExportPresets() { return {AVAssetExportPresetPassthrough}; }

std::vector<std::string> AVAssetExportSession::supportedFileTypes() const {
  std::vector<std::string> types{AVFileTypeQuickTimeMovie};
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_);
  // Testing the other containers needs the path of a source file, so an asset of another kind gets
  // the QuickTime entry alone.
  if (!urlAsset) return types;
  for (const char* type : {AVFileTypeMPEG4, AVFileTypeAppleM4V, AVFileType3GPP, AVFileType3GPP2})
    if (MovieFile::containerHoldsEveryTrack(urlAsset->URL(), MovieFile::containerForFileType(type)))
      types.push_back(type);
  return types;
}

std::string AVAssetExportSession::outputURL() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputURL_;
}
void AVAssetExportSession::setOutputURL(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputURL_ = std::move(url);
}
std::string AVAssetExportSession::outputFileType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputFileType_;
}
void AVAssetExportSession::setOutputFileType(std::string type) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputFileType_ = std::move(type);
}
AVMetadataItemList AVAssetExportSession::metadata() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return metadata_;
}
// The list holds shared pointers, so a mutable item altered after this call is altered for the
// session too.
void AVAssetExportSession::setMetadata(AVMetadataItemList items) {
  std::lock_guard<std::mutex> lock(mutex_);
  metadata_ = std::move(items);
}
std::shared_ptr<Error> AVAssetExportSession::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void AVAssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Test and set share one lock, so of two threads calling at once just one queues run(). The
    // handler of a refused call is neither kept nor called.
    if (started_) return;  // a session exports once
    started_ = true;
    handler_ = std::move(handler);
  }
  // Set before the block is queued; afterwards it could overwrite a status that run() has already
  // stored.
  status_ = AVAssetExportSessionStatusWaiting;
  // Keeps the session alive until run() returns, even if the caller lets go of it. The session
  // must be owned by a shared_ptr, or shared_from_this throws.
  auto self = shared_from_this();
  exportQueue()->async([self] { self->run(); });
}

// Just raises a flag, which is never lowered: run() tests it on entry and copyTracks gets a
// callback that reads it. A cancel before the start therefore still counts, while one that arrives
// after the copy has completed no longer changes the outcome.
void AVAssetExportSession::cancelExport() { cancelled_ = true; }

void AVAssetExportSession::run() {
  if (cancelled_) return finish(AVAssetExportSessionStatusCancelled, nullptr);
  status_ = AVAssetExportSessionStatusExporting;
  // The settings are copied once, so setters called from here on do not affect this export.
  std::string output = outputURL();
  std::string fileType = outputFileType();
  AVMetadataItemList items = metadata();
  if (output.empty())
    return finish(AVAssetExportSessionStatusFailed, exportError(AVErrorExportFailed, "No output file was given."));
  std::string container = MovieFile::containerForFileType(fileType);
  if (container.empty())
    return finish(AVAssetExportSessionStatusFailed,
                  exportError(AVErrorExportFailed, "The output file type is not supported."));
  struct stat info;
  // This has to come before the copy: the failure paths below unlink the output path, and would
  // otherwise delete a file that was there before the export.
  if (::stat(output.c_str(), &info) == 0)
    return finish(AVAssetExportSessionStatusFailed,
                  exportError(AVErrorFileAlreadyExists, "The output file already exists."));
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_);
  if (!urlAsset)
    return finish(AVAssetExportSessionStatusFailed, exportError(AVErrorOperationNotSupportedForAsset,
                                                                "Only movie files can be exported with passthrough."));

  // Stays in the error if copyTracks fails without giving a code of its own.
  long code = AVErrorUnknown;
  std::string problem;
  // The copy's headers are written without dates or compressor names; they get the source's, which the
  // export does not change.
  auto headers = QuickTimeMetadataBoxes::readMovieHeaders(urlAsset->URL());
  auto result = MovieFile::copyTracks(
      urlAsset->URL(), output, container, [this] { return cancelled_.load(); },
      [this](double p) { progress_ = static_cast<float>(p); }, &code, &problem);
  if (result != MovieFile::CopyResult::completed) {
    ::unlink(output.c_str());
    // The partial file is already gone. A cancelled session carries no error, unlike a failed one.
    if (result == MovieFile::CopyResult::cancelled) return finish(AVAssetExportSessionStatusCancelled, nullptr);
    return finish(AVAssetExportSessionStatusFailed, exportError(code, problem));
  }
  // Works on the finished copy, so it has to follow copyTracks. When no source headers could be
  // read, a null pointer is passed and the export goes on. A failure here discards the copied
  // tracks as well.
  if (!QuickTimeMetadataBoxes::replaceMetadata(output, items, &problem, headers ? &*headers : nullptr)) {
    ::unlink(output.c_str());
    return finish(AVAssetExportSessionStatusFailed, exportError(AVErrorExportFailed, problem));
  }
  // Stored before the status, so a poller that sees the completed status also reads a progress of
  // 1.
  progress_ = 1;
  finish(AVAssetExportSessionStatusCompleted, nullptr);
}

void AVAssetExportSession::finish(AVAssetExportSessionStatus status, std::shared_ptr<Error> error) {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::move(error);
    handler = std::move(handler_);
    // A moved-from std::function has an unspecified state. Clearing it makes sure the session
    // keeps no hold on what the handler captured, which may be the session itself.
    handler_ = nullptr;
  }
  // Follows the error and precedes the handler: whoever sees a failed status finds its error in
  // place, and the handler sees the final status.
  status_ = status;
  // Off the export queue, so that a handler may start and wait for another export.
  if (handler) DispatchQueue::global()->async(std::move(handler));
}
