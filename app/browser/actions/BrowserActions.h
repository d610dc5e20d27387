// The browser's door into the metadata engine's quick-action sheet. Tests may watch it through the
// observer hook.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class PHAsset;
class UIBarButtonItem;
class UIViewController;

// Opens the action sheet of stored schemas and quick actions for the assets; nothing opens for an
// empty list or without a presenting controller.
void presentQuickActionsForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                  const std::shared_ptr<UIViewController>& viewController,
                                  const std::shared_ptr<UIBarButtonItem>& barButtonItem);

// Called before the sheet is presented, with the same arguments (null to stop watching).
using QuickActionsObserver = std::function<void(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                UIViewController* viewController, UIBarButtonItem* barButtonItem)>;
void setQuickActionsObserver(QuickActionsObserver observer);
