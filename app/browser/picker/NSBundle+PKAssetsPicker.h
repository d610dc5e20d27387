// The picker's resource bundle "PKAssetsPickerController.bundle" inside the main bundle.
#pragma once

#include <memory>
#include <string>

class Bundle;

// The bundle's path, "" when the main bundle has none.
std::string pkassetsPickerBundlePath();
// The bundle, null when it is missing.
std::shared_ptr<Bundle> pkassetsPickerBundle();
