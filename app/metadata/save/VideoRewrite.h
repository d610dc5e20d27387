// The video step of a save job: one movie re-exported with its rebuilt metadata list.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Date.h"

class MetadataSnapshot;
class Operations;
class PHAsset;
class PHAssetChangeRequestHolder;

class VideoRewrite {
 public:
  VideoRewrite() = delete;

  // Turns one video asset into a rewritten movie at a content-editing output's rendered-content
  // file and the change to commit, or nil when it could not. Synchronous (the job thread waits);
  // skips are reported with operations.assetWasSkipped, outputs carry
  // Operations::adjustmentDataWithText("performVideoChanges") and holders come from
  // Operations::prepareChangesForAsset.
  static std::shared_ptr<PHAssetChangeRequestHolder>
  processVideoAsset(Operations& operations, const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                    const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy);
};
