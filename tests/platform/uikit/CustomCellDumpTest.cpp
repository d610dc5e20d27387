// The screen dump of table cells that lay out their own content view and never use the text label.
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UITextField.h"
#include "tests/platform/uikit/UIKitTestSupport.h"

namespace {

class FieldListController : public UITableViewController {
 public:
  long tableViewNumberOfRowsInSection(UITableView*, long) override { return 2; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, const NSIndexPath& ip) override {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "");
    auto field = std::make_shared<UITextField>(CGRect{{10, 7}, {300, 30}});
    field->setPlaceholder("Field " + std::to_string(ip.row()));
    cell->contentView()->addSubview(field);
    return cell;
  }
};

}  // namespace

TEST_F(UIKitTest, DumpOfCellsWithOnlyTheirOwnSubviews) {
  showRoot(std::make_shared<FieldListController>());
  std::string dump = driver->dumpScreen();
  EXPECT_NE(dump.find("placeholder \"Field 0\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("placeholder \"Field 1\""), std::string::npos) << dump;
  // Dumping again sees the same rows: the labels the first dump made stay out of it.
  EXPECT_EQ(driver->dumpScreen(), dump);
}
