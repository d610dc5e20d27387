// The menu button, table set-up and status-bar rule of the side menu's table screens.
#include "app/metadata/settings/MenuScreenChrome.h"

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UITableView.h"

std::shared_ptr<UIBarButtonItem> menuBarButtonItem(std::weak_ptr<UIResponder> target) {
  auto image = UIImage::imageNamed("MenuButton");
  if (image) image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
  auto item = std::make_shared<UIBarButtonItem>(image, UIBarButtonItemStyleDone, std::move(target), "anchorRight");
  // Named as the browser's menu button is, for voice-over users and the driver alike.
  item->setAccessibilityLabel("Menu");
  return item;
}

void configureMenuScreenTable(UITableView& tableView, double rowHeight) {
  tableView.setScrollsToTop(true);
  tableView.setRowHeight(rowHeight);
  tableView.setCellLayoutMarginsFollowReadableWidth(false);
}

bool menuScreenPrefersStatusBarHidden() {
  if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad) return false;
  auto orientation = UIApplication::sharedApplication()->statusBarOrientation();
  return orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight;
}
