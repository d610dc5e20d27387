// The table drives its data source: counts, cells with reuse, selection, batch updates.
#include "UIKitTestSupport.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"

namespace {
// Drives a table view through a fake that is its data source and its delegate at once. Tests edit
// the row strings directly, and the table notices an edit when it is reloaded or told of inserted
// and deleted rows, so the strings have to change first. Cell requests and selection callbacks are
// recorded in order, which lets a test check what the table asked for as well as what it shows. A
// subclass further down adds editing for the swipe test.
class TableRows : public UITableViewDataSource, public UITableViewDelegate {
 public:
  std::vector<std::string> rows;
  std::vector<NSIndexPath> asked;
  Log events;
  long tableViewNumberOfRowsInSection(UITableView*, long) override { return static_cast<long>(rows.size()); }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override {
    asked.push_back(ip);
    auto cell = t->dequeueReusableCellWithIdentifierForIndexPath("Cell", ip);
    // A dequeued cell may have shown another row before, so the text is set on every request.
    cell->textLabel()->setText(rows[ip.row()]);
    return cell;
  }
  std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView*, const NSIndexPath& ip) override {
    events.push_back("willSelect " + ip.description());
    // Returning the path unchanged lets the selection go ahead on the row that was asked about.
    return ip;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& ip) override {
    events.push_back("didSelect " + ip.description());
  }
  void tableViewDidDeselectRowAtIndexPath(UITableView*, const NSIndexPath& ip) override {
    events.push_back("didDeselect " + ip.description());
  }
};

// Appends "row 0", "row 1" and so on to the model, then loads the table. The cell class and the
// data source must be in place before reloadData, because loading dequeues "Cell" for the visible
// rows.
std::shared_ptr<UITableView> makeTable(const std::shared_ptr<TableRows>& rows, int count) {
  for (int i = 0; i < count; ++i) rows->rows.push_back("row " + std::to_string(i));
  auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 390, 440), UITableViewStylePlain);
  table->registerClassForCellReuseIdentifier(
      [](const std::string& id) { return std::make_shared<UITableViewCell>(0, id); }, "Cell");
  table->setDataSource(rows);
  table->setDelegate(rows);
  table->reloadData();
  return table;
}
}  // namespace

TEST_F(UIKitTest, TableAsksOnlyForVisibleRowsAndReusesCells) {
  auto rows = std::make_shared<TableRows>();
  auto table = makeTable(rows, 100);
  EXPECT_EQ(table->numberOfRowsInSection(0), 100);
  EXPECT_EQ(table->visibleCells().size(), 10u);  // 440 points of 44-point rows
  EXPECT_EQ(table->cellsCreated(), 10);
  // An offset of 220 puts row 5 at the top and shows rows 5 to 14. The cells of rows 0 to 4 serve
  // rows 10 to 14, hence five reuses and no new cell.
  table->setContentOffset({0, 44 * 5});
  EXPECT_EQ(table->indexPathsForVisibleRows().front(), NSIndexPath(0, 5));
  EXPECT_EQ(table->cellsCreated(), 10);
  EXPECT_EQ(table->cellsReused(), 5);
  // Points are in content coordinates, so the scroll offset is not added: y = 309 lies one point
  // inside row 7, which starts at 308.
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 44 * 7 + 1}), NSIndexPath(0, 7));
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 3}), CGRectMake(0, 132, 390, 44));
}

TEST_F(UIKitTest, TableBatchUpdateOfOneInsertAndOneDelete) {
  auto rows = std::make_shared<TableRows>();
  auto table = makeTable(rows, 5);
  // Kept to compare identity later: the update must leave this very cell in place, not build
  // another with the same text.
  auto keptCell = table->cellForRowAtIndexPath({0, 3});  // "row 3"
  table->selectRowAtIndexPath(NSIndexPath(0, 4), false, UITableViewScrollPositionNone);
  // The first load has already filled this list, so it is emptied to show the requests of the
  // update alone.
  rows->asked.clear();

  // Delete "row 1", insert "new" at the top: old row 3 becomes row 3 again, old row 4 stays 4.
  rows->rows.erase(rows->rows.begin() + 1);
  // The model goes from 0, 1, 2, 3, 4 to new, 0, 2, 3, 4. The count works out as 5 - 1 + 1 = 5,
  // and both edits are finished before the table is told.
  rows->rows.insert(rows->rows.begin(), "new");
  table->performBatchUpdates(
      [&] {
        table->deleteRowsAtIndexPaths({{0, 1}}, UITableViewRowAnimationAutomatic);
        table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimationAutomatic);
      },
      nullptr);
  EXPECT_EQ(rows->asked, (std::vector<NSIndexPath>{{0, 0}}));  // only the inserted row is asked for
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 3}), keptCell);
  EXPECT_EQ(keptCell->textLabel()->text(), "row 3");
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "new");
  EXPECT_EQ(table->indexPathForSelectedRow(), NSIndexPath(0, 4));
  EXPECT_EQ(table->visibleCells().size(), 5u);
}

TEST_F(UIKitTest, TableRefusesAnUpdateThatDoesNotAddUp) {
  auto rows = std::make_shared<TableRows>();
  auto table = makeTable(rows, 5);
  rows->rows.push_back("extra");
  rows->rows.push_back("another");
  // One insert is announced but the model grew by two: 5 + 1 is 6, not 7.
  EXPECT_THROW(table->insertRowsAtIndexPaths({{0, 5}}, UITableViewRowAnimationNone), Exception);
  // Row 9 lies outside the five rows the table knows.
  EXPECT_THROW(table->deleteRowsAtIndexPaths({{0, 9}}, UITableViewRowAnimationNone), Exception);
  EXPECT_EQ(table->numberOfRowsInSection(0), 5);  // a refused update changes nothing
  EXPECT_EQ(table->visibleCells().size(), 5u);
  // A reload compares nothing with the old count; it reads all seven rows afresh.
  table->reloadData();
  EXPECT_EQ(table->numberOfRowsInSection(0), 7);
}

TEST_F(UIKitTest, TableUserTapsSelectAndDeselectThroughTheDelegate) {
  auto rows = std::make_shared<TableRows>();
  auto table = makeTable(rows, 3);
  EXPECT_TRUE(table->tapRowByUser({0, 1}));
  EXPECT_TRUE(table->tapRowByUser({0, 2}));
  // On the second tap the delegate is asked about the new row before the old one is given up, and
  // the old row is deselected before the new selection is reported.
  EXPECT_EQ(rows->events,
            (Log{"willSelect 0.1", "didSelect 0.1", "willSelect 0.2", "didDeselect 0.1", "didSelect 0.2"}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());
  EXPECT_FALSE(table->tapRowByUser({0, 3}));  // no such row
}

TEST_F(UIKitTest, TableDequeueOfAnUnregisteredIdentifierRaises) {
  UITableView table(CGRectMake(0, 0, 100, 100), UITableViewStylePlain);
  // Without an index path an unknown identifier gives null; with one it raises.
  EXPECT_EQ(table.dequeueReusableCellWithIdentifier("nope"), nullptr);
  EXPECT_THROW(table.dequeueReusableCellWithIdentifierForIndexPath("nope", {0, 0}), Exception);
}

namespace {
// Adds deletion to the fake, with row 0 locked.
class Deletable : public TableRows {
 public:
  std::shared_ptr<UITableView> table;
  bool tableViewCanEditRowAtIndexPath(UITableView*, const NSIndexPath& ip) override { return ip.row() != 0; }
  void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* t, UITableViewCellEditingStyle style,
                                                    const NSIndexPath& ip) override {
    if (style != UITableViewCellEditingStyleDelete) return;
    // The string goes first. If the table were told while the model still held three rows, its
    // count of two would not match, the kind of mismatch refused in the test above.
    rows.erase(rows.begin() + ip.row());
    t->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationAutomatic);
  }
};
}  // namespace

TEST_F(UIKitTest, SwipeToDeleteCommitsThroughTheDataSource) {
  auto rows = std::make_shared<Deletable>();
  auto table = makeTable(rows, 3);
  auto vc = make("Schemas");
  vc->view()->addSubview(table);
  // The table has to be on screen, as the driver finds rows by their text.
  showRoot(vc);
  EXPECT_FALSE(driver->swipeToDeleteRowWithText("row 0"));  // not editable
  EXPECT_TRUE(driver->swipeToDeleteRowWithText("row 1"));
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);
  // With "row 1" gone, "row 2" moves up from index 2 to index 1.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "row 2");
  EXPECT_EQ(driver->findViewWithText("row 1"), nullptr);
}
