// The empty-library notice.
#include "app/browser/access/PKAssetsPickerNoAssetsView.h"

#include "app/browser/picker/PKAssetsPickerController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIButton.h"

// Tells the user that there are no photos to show and, under limited access, offers to extend the
// selection. The access level is read once, in the constructor, and decides both the message and
// whether the button is visible. A tap presents the system's limited-library picker, and its
// completion has the picker controller count the assets again.
PKAssetsPickerNoAssetsView::PKAssetsPickerNoAssetsView() {
  limited_ = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite) == PHAuthorizationStatusLimited;
  setupLabelsAndButton("No Photos or Videos", lightGreyColor(), largeTitleFont(), 5, noAssetsMessage(limited_),
                       lightGreyColor(), 5, "select more photos");
  button()->setHidden(!limited_);
}

std::string PKAssetsPickerNoAssetsView::noAssetsMessage(bool limited) {
  return limited
             ? "You have granted this app limited Photo library access. Please select more photos to use with this app."
             : "No photos found in your photo library.";
}

void PKAssetsPickerNoAssetsView::action() {
  // Without a picker (the grid's empty-album view) there is nothing to present from or recount.
  auto picker = pickerController();
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!picker || !library) return;
  std::weak_ptr<PKAssetsPickerController> weak = picker;
  library->presentLimitedLibraryPickerFromViewController(picker.get(), [weak](const std::vector<std::string>&) {
    // The recount waits 0.3 s on the main queue and holds the picker weakly, so a picker freed
    // meanwhile is simply skipped.
    DispatchQueue::main()->after(0.3, [weak] {
      if (auto p = weak.lock()) p->checkAssetsCount();
    });
  });
}
