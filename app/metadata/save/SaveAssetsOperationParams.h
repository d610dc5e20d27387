// The parameters of one save job: the assets, the action and the save type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Date.h"

class MetadataObject;
class MetadataSnapshot;
class PHAsset;
class SaveProgressHUD;
class UIView;

class SaveAssetsOperationParams {
 public:
  // The assets to process, in the caller's order (a copy of the caller's list).
  std::vector<std::shared_ptr<PHAsset>>& assets() { return assets_; }
  const std::vector<std::shared_ptr<PHAsset>>& assets() const { return assets_; }
  void setAssets(std::vector<std::shared_ptr<PHAsset>> assets) { assets_ = std::move(assets); }

  // 0 normal (schema, set date now, clear all); 1 remove GPS metadata.
  int64_t saveType() const { return saveType_; }
  void setSaveType(int64_t saveType) { saveType_ = saveType; }

  // The view the progress overlay covers; the job itself does not read it.
  const std::shared_ptr<UIView>& view() const { return view_; }
  void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

  // The date of a set-date-now action; nil otherwise.
  const std::optional<Date>& date() const { return date_; }
  void setDate(std::optional<Date> date) { date_ = date; }

  // The schema to apply; nil for set date now, remove GPS and clear all. Setting the object takes
  // a copy of its values at once, so call it on the main thread, when the user confirms; the job
  // reads only that copy.
  const std::shared_ptr<const MetadataSnapshot>& metadataObject() const { return metadataObject_; }
  void setMetadataObject(const std::shared_ptr<MetadataObject>& object);
  void setMetadataSnapshot(std::shared_ptr<const MetadataSnapshot> snapshot) { metadataObject_ = std::move(snapshot); }

  // YES: results become new assets; NO: the assets are overwritten in place.
  bool copyAll() const { return copyAll_; }
  void setCopyAll(bool copyAll) { copyAll_ = copyAll; }

  // Told of the job's progress, asset by asset; nil for none.
  const std::shared_ptr<SaveProgressHUD>& hud() const { return hud_; }
  void setHud(std::shared_ptr<SaveProgressHUD> hud) { hud_ = std::move(hud); }

 private:
  std::vector<std::shared_ptr<PHAsset>> assets_;
  int64_t saveType_ = 0;
  std::shared_ptr<UIView> view_;
  std::optional<Date> date_;
  std::shared_ptr<const MetadataSnapshot> metadataObject_;
  bool copyAll_ = false;
  std::shared_ptr<SaveProgressHUD> hud_;
};
