// The browser's doors into the metadata engine.
#include "app/browser/actions/BrowserActions.h"

#include "app/metadata/actions/MetadataActionManager.h"

namespace {
// Returns the static by reference, so the setter replaces the one stored hook in place.
QuickActionsObserver& quickActionsObserver() {
  static QuickActionsObserver observer;  // main thread only
  return observer;
}
}  // namespace

void setQuickActionsObserver(QuickActionsObserver observer) { quickActionsObserver() = std::move(observer); }

void presentQuickActionsForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                  const std::shared_ptr<UIViewController>& viewController,
                                  const std::shared_ptr<UIBarButtonItem>& barButtonItem) {
  // Runs ahead of the check below, so the observer also sees calls that open nothing: an empty
  // list or a null controller reaches it as passed.
  if (quickActionsObserver()) quickActionsObserver()(assets, viewController.get(), barButtonItem.get());
  if (assets.empty() || !viewController) return;
  std::make_shared<MetadataActionManager>()->presentActionForAssets(assets, viewController, barButtonItem);
}
