// The video step as the save job calls it: the movie rewrite with the job's skip report and holder.
#include "app/metadata/save/VideoRewrite.h"

#include "app/metadata/rewrite/video/VideoMetadataRewrite.h"
#include "app/metadata/save/MetadataSnapshot.h"
#include "app/metadata/save/Operations.h"
#include "app/metadata/save/PHAssetChangeRequestHolder.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHContentEditingOutput.h"

std::shared_ptr<PHAssetChangeRequestHolder>
VideoRewrite::processVideoAsset(Operations& operations, const std::shared_ptr<PHAsset>& asset,
                                const std::optional<Date>& date,
                                const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy) {
  // Skips may come from the request's own threads; the job's report is safe from any of them.
  auto skip = [&operations, asset](const std::string& reason, const std::string& detail) {
    operations.assetWasSkipped(asset, reason, detail);
  };
  const VideoMetadataRewrite::Schema* schema = metadataObj ? &metadataObj->values() : nullptr;
  auto result = VideoMetadataRewrite::rewriteVideoAsset(asset, date, schema, clearGps, copy,
                                                        Operations::adjustmentDataWithText("performVideoChanges"), skip,
                                                        Operations::kRequestTimeLimit);
  if (!result) return nullptr;
  return Operations::prepareChangesForAsset(asset, copy, result->url, result->plan.location, result->plan.creationDate,
                                            result->plan.favorite, result->output);
}
