// The application's work in progress, as a scripted session waits for it.
#include "app/run/SessionActivity.h"

#include "app/metadata/save/Operations.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIKitDriver.h"

bool SessionActivity::isBusy(const UIKitDriver& driver) {
  if (driver.findViewOfClass("PRProgressHUD") != nullptr || Operations::hasJobsRunning()) return true;
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  return library && library->hasChangesInProgress();
}
