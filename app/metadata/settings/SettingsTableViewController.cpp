// The settings screen's table of four switches bound to user defaults.
#include "app/metadata/settings/SettingsTableViewController.h"

#include <any>

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/settings/MenuScreenChrome.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// Presents two sections of switches and keeps their state in the standard user defaults.
// Configuring a cell gives its switch a tag and its current value; when the user flips it, the
// registered action unwraps the sender and switchChanged turns the tag back into a defaults key.
// The tag is therefore the one link between a row and its setting, and the code that assigns it
// and the code that reads it must agree.
constexpr const char* kCopyAssetKey = "CopyAsset";
// Indexed by the switch tags 1 to 3; tag 0 is the inverted "CopyAsset".
constexpr const char* kOptionKeys[] = {"ShowRemoveLocationOption", "ShowRemoveAllMetadataOption",
                                       "ShowSetDateNowOption"};
// Indexed by row in section 1, in the same order as the keys: row 1 shows "clear all metadata" and
// uses kOptionKeys[1]. The strings are lookup keys for the localized titles.
constexpr const char* kOptionTitles[] = {"remove GPS metadata", "clear all metadata", "set date now"};
constexpr const char* kOptionCellIdentifier = "OptionCell";

}  // namespace

SettingsTableViewController::SettingsTableViewController(UITableViewStyle style) : UITableViewController(style) {
  registerAction("switchChanged:", [this](const std::any& sender) {
    // The pointer form of any_cast gives null instead of throwing, and it matches the exact type:
    // the sender must be wrapped as a shared pointer to UIControl, not to UISwitch.
    if (const auto* control = std::any_cast<std::shared_ptr<UIControl>>(&sender)) {
      if (auto* toggle = dynamic_cast<UISwitch*>(control->get())) switchChanged(*toggle);
    }
  });
}

void SettingsTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  // The button gets its own copy of the weak pointer, so the delegate has to be set before the
  // view loads.
  navigationItem()->setLeftBarButtonItem(menuBarButtonItem(delegate_));
  setTitle(PKAssetsPickerLocalizedString("Settings"));
  configureMenuScreenTable(*tableView(), 55);
}

bool SettingsTableViewController::prefersStatusBarHidden() const { return menuScreenPrefersStatusBarHidden(); }

long SettingsTableViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

long SettingsTableViewController::tableViewNumberOfRowsInSection(UITableView*, long section) {
  // A further option needs a larger count here, an entry in both option arrays, and wider limits
  // on the row in the cell method and on the tag in switchChanged.
  return section == 0 ? 1 : section == 1 ? 3 : 0;
}

bool SettingsTableViewController::tableViewCanEditRowAtIndexPath(UITableView*, const NSIndexPath&) { return false; }

std::optional<std::string> SettingsTableViewController::tableViewTitleForHeaderInSection(UITableView*, long section) {
  const std::string headers[] = {PKAssetsPickerLocalizedString("Photo Editing"),
                                 PKAssetsPickerLocalizedString("Display Photo Actions")};
  if (section < 0 || section > 1) return std::nullopt;
  return headers[section];
}

std::optional<std::string> SettingsTableViewController::tableViewTitleForFooterInSection(UITableView*, long section) {
  const std::string footers[] = {"", PKAssetsPickerLocalizedString("Display or hide photo actions")};
  if (section < 0 || section > 1) return std::nullopt;
  return footers[section];
}

std::shared_ptr<UITableViewCell>
SettingsTableViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
  auto cell = tableView ? tableView->dequeueReusableCellWithIdentifier(kOptionCellIdentifier) : nullptr;
  if (!cell) {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kOptionCellIdentifier);
    auto toggle = std::make_shared<UISwitch>(CGRectZero);
    // Done just for a new cell; a reused one keeps its switch and target.
    toggle->addTarget(weakAs<UIResponder>(), "switchChanged:", UIControlEventValueChanged);
    cell->setAccessoryView(toggle);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  }
  auto toggle = std::dynamic_pointer_cast<UISwitch>(cell->accessoryView());
  auto defaults = UserDefaults::standardUserDefaults();
  if (indexPath.section() == 0) {
    cell->textLabel()->setText(PKAssetsPickerLocalizedString("Overwrite Photos"));
    if (toggle) {
      toggle->setTag(0);
      // Stored inverted: "CopyAsset" false shows the overwrite switch on, and switchChanged
      // inverts it again when writing.
      toggle->setOn(!defaults->boolForKey(kCopyAssetKey));
    }
  } else {
    long row = indexPath.row();
    if (row < 0 || row > 2) return cell;
    cell->textLabel()->setText(PKAssetsPickerLocalizedString(kOptionTitles[row]));
    if (toggle) {
      // Offset by one because 0 belongs to "CopyAsset": row 2 gets tag 3, which switchChanged maps
      // to kOptionKeys[2]. It is set on each pass, since a reused cell may come from another row.
      toggle->setTag(row + 1);
      toggle->setOn(defaults->boolForKey(kOptionKeys[row]));
    }
  }
  return cell;
}

void SettingsTableViewController::switchChanged(UISwitch& sender) {
  auto defaults = UserDefaults::standardUserDefaults();
  long tag = sender.tag();
  if (tag == 0) {
    defaults->setBool(!sender.isOn(), kCopyAssetKey);
  } else if (tag >= 1 && tag <= 3) {
    defaults->setBool(sender.isOn(), kOptionKeys[tag - 1]);
  } else {
    return;  // not one of ours
  }
  defaults->synchronize();
}
