// Delivers an asset's content: image bytes, sized images, movies and player items, with progress,
// request identifiers and cancellation. Tests can make an asset answer as if it were downloaded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/photos/PHImageRequestOptions.h"
#include "platform/photos/PHVideoRequestOptions.h"
#include "platform/photos/PhotosTypes.h"

class AVAsset;
class AVAudioMix;
class AVPlayerItem;
class CGImageSource;
class PHAsset;
class UIImage;

// The size that asks for the full-size image.
inline constexpr CGSize PHImageManagerMaximumSize{PHImageManagerMaximumSizeValue, PHImageManagerMaximumSizeValue};

class PHImageManager {
 public:
  using ImageDataHandler = std::function<void(const std::optional<Data>& imageData, const std::string& dataUTI,
                                              int orientation, const Value::Dictionary& info)>;
  using ImageHandler = std::function<void(const std::shared_ptr<UIImage>& result, const Value::Dictionary& info)>;
  using ImageSourceHandler =
      std::function<void(const std::shared_ptr<CGImageSource>& source, const Value::Dictionary& info)>;
  using AVAssetHandler =
      std::function<void(const std::shared_ptr<AVAsset>& asset, const std::shared_ptr<AVAudioMix>& audioMix,
                         const Value::Dictionary& info)>;
  using PlayerItemHandler =
      std::function<void(const std::shared_ptr<AVPlayerItem>& playerItem, const Value::Dictionary& info)>;

  PHImageManager() = default;
  virtual ~PHImageManager() = default;
  static std::shared_ptr<PHImageManager> defaultManager();

  // Answers come on the caller's thread for a synchronous request, else on another thread. A
  // failed request answers with no content and PHImageErrorKey (an Error object) in info.
  PHImageRequestID requestImageDataForAsset(const std::shared_ptr<PHAsset>& asset,
                                            const std::shared_ptr<PHImageRequestOptions>& options,
                                            ImageDataHandler resultHandler);
  // The image source of the photo's file: its type and properties, read from only the parts of the
  // file they need; its bytes are read when asked for. The same answers as requestImageDataForAsset.
  PHImageRequestID requestImageSourceForAsset(const std::shared_ptr<PHAsset>& asset,
                                              const std::shared_ptr<PHImageRequestOptions>& options,
                                              ImageSourceHandler resultHandler);
  // Opportunistic asynchronous requests answer twice: a degraded image first, then the final one.
  PHImageRequestID requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                        PHImageContentMode contentMode,
                                        const std::shared_ptr<PHImageRequestOptions>& options,
                                        ImageHandler resultHandler);
  PHImageRequestID requestAVAssetForVideo(const std::shared_ptr<PHAsset>& asset,
                                          const std::shared_ptr<PHVideoRequestOptions>& options,
                                          AVAssetHandler resultHandler);
  PHImageRequestID requestPlayerItemForVideo(const std::shared_ptr<PHAsset>& asset,
                                             const std::shared_ptr<PHVideoRequestOptions>& options,
                                             PlayerItemHandler resultHandler);
  // A cancelled request delivers nothing more.
  void cancelImageRequest(PHImageRequestID requestID);

  // The size an image of pixelSize takes for the target: fitted (aspect fit) or covering it
  // (aspect fill), never enlarged; a target of PHImageManagerMaximumSize gives the full size.
  static CGSize fittedSize(CGSize pixelSize, CGSize targetSize, PHImageContentMode contentMode);

  // How an asset answers in tests: download progress steps (which need network access), an
  // error reported at the end of them, and a delay on the platform clock before an asynchronous answer
  // (a synchronous request answers at once).
  struct Simulation {
    std::vector<double> progress;
    std::shared_ptr<Error> error;
    double delay = 0;
  };
  static void setSimulationForAsset(const std::string& localIdentifier, Simulation simulation);
  static void clearSimulations();

 protected:
  using Deliver = std::function<void(Value::Dictionary info, std::shared_ptr<Error> error)>;
  PHImageRequestID start(const std::string& localIdentifier, bool networkAccessAllowed, bool synchronous,
                         PHAssetImageProgressHandler progress, Deliver deliver);
  // A request for a photo's file: answers with its image source (from the whole file read at once
  // with wholeFile, else from only what its properties need) and the info keys of a photo's answer,
  // or nullptr with the error in info.
  PHImageRequestID startPhoto(const std::shared_ptr<PHAsset>& asset,
                              const std::shared_ptr<PHImageRequestOptions>& options, bool wholeFile,
                              ImageSourceHandler answer);
};
