// The permission explanation.
#include "app/browser/access/ExplainPermissionView.h"

#include "app/browser/picker/PKAssetsPickerController.h"

// Fills the shared title, message and button frame with the text that asks for photo access; a tap
// on the button makes the picker request authorization, or does nothing if the picker is gone.
ExplainPermissionView::ExplainPermissionView() {
  setupLabelsAndButton(
      "Photos Access Required", lightGreyColor(), largeTitleFont(), 5,
      "This app requires access to your photo library.\n\nYour privacy is our highest priority. Under no "
      "circumstance will your photos be uploaded or copied from this app to any server or cloud.",
      slateGreyColor(), 0, "Allow Photos Access");
}

void ExplainPermissionView::action() {
  if (auto picker = pickerController()) picker->requestAuthorizationStatus();
}
