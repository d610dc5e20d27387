// The entry to every quick metadata edit: the action sheet, the confirmation and the save job.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"

class MetadataObject;
class PHAsset;
class SaveProgressHUD;
class UIBarButtonItem;
class UIView;
class UIViewController;

// Keeps no state: make a new one for each use (on the stack or shared); the blocks it creates hold
// what they need. Everything runs on the main thread.
class MetadataActionManager {
 public:
  // Makes the progress overlay shown over a view with a label text while a job runs: by default the
  // spinner HUD (PRSaveProgressHUD); nullptr restores that default. A maker may return nullptr for
  // no overlay.
  using ProgressHUDMaker = std::function<std::shared_ptr<SaveProgressHUD>(const std::shared_ptr<UIView>& view,
                                                                          const std::string& labelText)>;
  static void setProgressHUDMaker(ProgressHUDMaker maker);

  // Builds and presents the sheet of stored schemas and quick actions; on an iPad it is a popover
  // anchored at the bar button item (or, without one, at the middle of the presenting view).
  void presentActionForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                              const std::shared_ptr<UIViewController>& viewController,
                              const std::shared_ptr<UIBarButtonItem>& barButtonItem);

  // Presents the confirmation dialog for the edit; Confirm starts one save job under the overlay.
  void validateAndPerformOperationForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, int64_t saveType,
                                            const std::shared_ptr<UIViewController>& viewController,
                                            std::optional<Date> date, std::shared_ptr<MetadataObject> metadataObj,
                                            const std::string& description);
};
