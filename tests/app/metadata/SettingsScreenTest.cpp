// The settings screen: rows bound to the user defaults, writes on each flip, and their effect on
// the action sheet and the confirmation dialog.
#include <gtest/gtest.h>

#include "ActionScreensTestSupport.h"
#include "app/metadata/settings/SettingsTableViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

class SideMenu : public UIResponder {
 public:
  SideMenu() {
    // The menu button reaches the delegate by this action name; the counter shows how often it
    // arrived.
    registerAction("anchorRight", [this](const std::any&) { ++anchored; });
  }
  int anchored = 0;
};

class SettingsScreenTest : public ActionScreensTest {
 protected:
  // Call setDefaults first, so that the rows are built from the values under test. Settling lets
  // the table appear before rows are looked up.
  void showSettings() {
    menu = std::make_shared<SideMenu>();
    settings = std::make_shared<SettingsTableViewController>(UITableViewStyleGrouped);
    settings->setDelegate(menu);
    window->setRootViewController(std::make_shared<UINavigationController>(settings));
    driver->settle();
  }
  // Gives null when the text is not found as a cell or the cell's accessory is not a switch. The
  // pointer belongs to the cell, so tests look the switch up again for each use.
  UISwitch* switchOfRow(const std::string& text) {
    auto* cell = dynamic_cast<UITableViewCell*>(driver->findViewWithText(text));
    return cell ? dynamic_cast<UISwitch*>(cell->accessoryView().get()) : nullptr;
  }
  // What another reader of the preferences file sees.
  static bool stored(const std::string& key) { return UserDefaults().boolForKey(key); }

  std::shared_ptr<SideMenu> menu;
  std::shared_ptr<SettingsTableViewController> settings;
};

}  // namespace

TEST_F(SettingsScreenTest, RowsShowTheStoredSettingsUnderTheirSections) {
  // The first argument is CopyAsset, which is why the overwrite row reads off below; the third
  // belongs to the GPS row, the one action row that is off.
  setDefaults(true, true, false, true);
  showSettings();
  std::string dump = driver->dumpScreen();
  const char* order[] = {"\"Photo Editing\"",
                         "row 0.0 \"Overwrite Photos\"",
                         "\"Display Photo Actions\"",
                         "row 1.0 \"remove GPS metadata\"",
                         "row 1.1 \"clear all metadata\"",
                         "row 1.2 \"set date now\"",
                         "\"Display or hide photo actions\""};
  // Each search starts where the last text was found, so the loop checks the order on screen as
  // well as the presence.
  size_t at = 0;
  for (const char* text : order) {
    size_t found = dump.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << dump;
    at = found;
  }
  EXPECT_EQ(settings->navigationItem()->title(), "Settings");
  EXPECT_FALSE(switchOfRow("Overwrite Photos")->isOn()) << "shows NOT CopyAsset";
  EXPECT_FALSE(switchOfRow("remove GPS metadata")->isOn());
  EXPECT_TRUE(switchOfRow("clear all metadata")->isOn());
  EXPECT_TRUE(switchOfRow("set date now")->isOn());
  EXPECT_EQ(settings->tableView()->rowHeight(), 55);
  // The index path is row 0 of section 1, the GPS row.
  EXPECT_FALSE(
      settings->tableViewCanEditRowAtIndexPath(settings->tableView().get(), NSIndexPath::indexPathForRow(0, 1)));
}

TEST_F(SettingsScreenTest, EachFlipWritesItsKeyAtOnce) {
  setDefaults(false, true, true, true);
  showSettings();
  struct Case {
    const char* row;
    const char* key;
    bool storedAfterFlip;
  };
  // Every switch starts on. The overwrite row therefore stores true when flipped off, while the
  // three action rows store false.
  const Case cases[] = {
      {"Overwrite Photos", "CopyAsset", true},
      {"remove GPS metadata", "ShowRemoveLocationOption", false},
      {"clear all metadata", "ShowRemoveAllMetadataOption", false},
      {"set date now", "ShowSetDateNowOption", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_NE(switchOfRow(c.row), nullptr);
    ASSERT_TRUE(driver->toggleSwitch(switchOfRow(c.row)));
    // Read right after the flip with the screen still showing, so the write cannot wait for the
    // screen to close.
    EXPECT_EQ(stored(c.key), c.storedAfterFlip);
  }
  // The others were left alone by each flip: all four now read the flipped values.
  EXPECT_TRUE(stored("CopyAsset"));
  EXPECT_FALSE(stored("ShowRemoveLocationOption"));
  // A second flip turns overwriting on again and has to bring CopyAsset back to false.
  ASSERT_TRUE(driver->toggleSwitch(switchOfRow("Overwrite Photos")));
  EXPECT_FALSE(stored("CopyAsset"));
}

TEST_F(SettingsScreenTest, TheTagNotTheRowDecidesTheKey) {
  setDefaults(false, true, true, true);
  showSettings();
  // This switch belongs to no cell, so the tag is all that can tell the controller which key to
  // write. Tag 3 stands for the "set date now" key.
  UISwitch loose;
  loose.setTag(3);
  loose.setOn(false);
  settings->switchChanged(loose);
  EXPECT_FALSE(stored("ShowSetDateNowOption"));
  EXPECT_TRUE(stored("ShowRemoveLocationOption"));
  loose.setTag(7);  // no key of ours: nothing written
  loose.setOn(false);
  settings->switchChanged(loose);
  EXPECT_TRUE(stored("ShowRemoveAllMetadataOption"));

  // A reconfigured cell takes the tag and state of its new row.
  auto table = settings->tableView();
  // Row 1 of section 1 is "clear all metadata". Its tag is 2, one more than its row, just as tag 3
  // above goes with row 2.
  auto cell = settings->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRow(1, 1));
  auto* toggle = dynamic_cast<UISwitch*>(cell->accessoryView().get());
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->tag(), 2);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
}

TEST_F(SettingsScreenTest, SwitchesDecideWhatTheSheetAndTheDialogOffer) {
  storeSchema("Holiday");
  setDefaults(false, true, true, true);
  showSettings();
  // All four start on and end off, so no action is offered and CopyAsset becomes true.
  for (const char* row : {"remove GPS metadata", "clear all metadata", "set date now", "Overwrite Photos"})
    ASSERT_TRUE(driver->toggleSwitch(switchOfRow(row))) << row;

  // The settings screen is replaced by a plain controller, so the sheet can learn of the flips
  // only through the stored defaults.
  root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  driver->settle();
  showSheet({recordAsset(PHAssetMediaTypeImage)});
  // With the three actions hidden, what remains is the stored schema and the cancel button.
  EXPECT_EQ(sheetTitles(), (std::vector<std::string>{"Holiday", "Cancel"}));
  ASSERT_NE(choose("Holiday"), nullptr);
  EXPECT_FALSE(dialog()->overwriteSwitch()->isOn()) << "overwrite was turned off in the settings";
  ASSERT_TRUE(driver->tapText("Cancel"));
}

TEST_F(SettingsScreenTest, MenuButtonAndStatusBar) {
  // Registered before the screen is shown, so the image can be found when the button is built.
  UIImage::registerImageNamed("MenuButton", {22, 22});
  showSettings();
  auto item = settings->navigationItem()->leftBarButtonItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->style(), UIBarButtonItemStyleDone);
  EXPECT_EQ(item->accessibilityLabel(), "Menu");
  ASSERT_NE(item->image(), nullptr);
  EXPECT_EQ(item->image()->renderingMode(), UIImageRenderingModeAlwaysTemplate);
  EXPECT_TRUE(item->sendAction());
  EXPECT_EQ(menu->anchored, 1);
  // Registered images are shared state and would otherwise stay for later tests.
  UIImage::unregisterAllImages();

  struct Case {
    UIUserInterfaceIdiom idiom;
    UIInterfaceOrientation orientation;
    bool hidden;
  };
  // The bar is hidden for a phone in either landscape orientation; a pad in landscape keeps it.
  const Case cases[] = {
      {UIUserInterfaceIdiomPhone, UIInterfaceOrientationPortrait, false},
      {UIUserInterfaceIdiomPhone, UIInterfaceOrientationLandscapeLeft, true},
      {UIUserInterfaceIdiomPhone, UIInterfaceOrientationLandscapeRight, true},
      {UIUserInterfaceIdiomPad, UIInterfaceOrientationLandscapeLeft, false},
  };
  for (const auto& c : cases) {
    // Idiom and orientation are set on the shared objects and the controller is asked again each
    // time, so its answer has to follow the current state and not the state at loading.
    UIDevice::currentDevice()->setUserInterfaceIdiom(c.idiom);
    UIApplication::sharedApplication()->setStatusBarOrientation(c.orientation);
    EXPECT_EQ(settings->prefersStatusBarHidden(), c.hidden) << c.idiom << " " << c.orientation;
  }
}
