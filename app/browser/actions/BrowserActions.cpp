// The browser's doors into the metadata engine.
#include "app/browser/actions/BrowserActions.h"

#include "app/metadata/actions/MetadataActionManager.h"

namespace {
QuickActionsObserver& quickActionsObserver() {
  static QuickActionsObserver observer;  // main thread only
  return observer;
}

MetadataFormPresenter& formPresenter() {
  static MetadataFormPresenter presenter;
  return presenter;
}
PlacePresenter& placePresenter() {
  static PlacePresenter presenter;
  return presenter;
}
}  // namespace

void setMetadataFormPresenter(MetadataFormPresenter presenter) { formPresenter() = std::move(presenter); }
void presentMetadataForm(const MetadataFormRequest& request, UIViewController* presenter) {
  if (formPresenter()) formPresenter()(request, presenter);
}
void setPlacePresenter(PlacePresenter presenter) { placePresenter() = std::move(presenter); }
void presentPlace(const PlaceRequest& request, UIViewController* presenter) {
  if (placePresenter()) placePresenter()(request, presenter);
}

void setQuickActionsObserver(QuickActionsObserver observer) { quickActionsObserver() = std::move(observer); }

void presentQuickActionsForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, const std::shared_ptr<UIViewController>& viewController,
                                  const std::shared_ptr<UIBarButtonItem>& barButtonItem) {
  if (quickActionsObserver()) quickActionsObserver()(assets, viewController.get(), barButtonItem.get());
  if (assets.empty() || !viewController) return;
  std::make_shared<MetadataActionManager>()->presentActionForAssets(assets, viewController, barButtonItem);
}
