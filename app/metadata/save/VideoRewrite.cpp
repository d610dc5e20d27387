// The video step until movies can be rewritten: every video is skipped as one without a movie.
#include "app/metadata/save/VideoRewrite.h"

#include "app/metadata/save/Operations.h"
#include "platform/foundation/SystemLog.h"

std::shared_ptr<PHAssetChangeRequestHolder> VideoRewrite::processVideoAsset(
    Operations& operations, const std::shared_ptr<PHAsset>& asset, const std::optional<Date>&,
    const std::shared_ptr<const MetadataSnapshot>&, bool, bool) {
  SystemLog::log("returning due to nil asset 1");
  operations.assetWasSkipped(asset, "requestAVAssetForVideo nil");
  return nullptr;
}
