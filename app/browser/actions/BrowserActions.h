// The browser's doors into the metadata engine: the quick-action sheet for assets and the form
// editor for one asset. Tests may watch them through the observer hooks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class CLLocation;
class PHAsset;
class UIBarButtonItem;
class UIViewController;

// Opens the action sheet of stored schemas and quick actions for the assets.
void presentQuickActionsForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, const std::shared_ptr<UIViewController>& viewController,
                                  const std::shared_ptr<UIBarButtonItem>& barButtonItem);

// Nothing opens for an empty list or without a presenting controller.
// Called before the sheet is presented, with the same arguments (null to stop watching).
using QuickActionsObserver = std::function<void(const std::vector<std::shared_ptr<PHAsset>>& assets, UIViewController* viewController,
                                                UIBarButtonItem* barButtonItem)>;
void setQuickActionsObserver(QuickActionsObserver observer);

// The form editor over the pager for one asset: form type 0 edits it, 1 makes a new schema from it.
// The title is the form's navigation title.
struct MetadataFormRequest {
  int formType = 0;
  Value::Dictionary metadata;
  long mediaType = 0;
  std::shared_ptr<PHAsset> asset;
  std::string title;
};
using MetadataFormPresenter = std::function<void(const MetadataFormRequest& request, UIViewController* presenter)>;
void setMetadataFormPresenter(MetadataFormPresenter presenter);
void presentMetadataForm(const MetadataFormRequest& request, UIViewController* presenter);

// The view-only map of a photo's place, or of a video's ISO 6709 location text.
struct PlaceRequest {
  std::shared_ptr<CLLocation> location;
  std::string iso6709;
  bool isVideo = false;
};
using PlacePresenter = std::function<void(const PlaceRequest& request, UIViewController* presenter)>;
void setPlacePresenter(PlacePresenter presenter);
void presentPlace(const PlaceRequest& request, UIViewController* presenter);
