// The picker's resource bundle.
#include "app/browser/picker/NSBundle+PKAssetsPicker.h"
#include "platform/foundation/Bundle.h"

// Looks up the nested resource bundle in two steps, path first and then object, so a missing main
// bundle or resource ends as null.
std::string pkassetsPickerBundlePath() {
  auto main = Bundle::mainBundle();
  if (!main) return "";
  auto path = main->pathForResource("PKAssetsPickerController", "bundle");
  return path ? *path : "";
}

std::shared_ptr<Bundle> pkassetsPickerBundle() {
  std::string path = pkassetsPickerBundlePath();
  return path.empty() ? nullptr : Bundle::bundleWithPath(path);
}
