// The reuse queue shared by tables and collections: new views by key, reused ones made ready.
#include "UIKitTestSupport.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIReuseQueue.h"

namespace {
template <class Base> class Counting : public Base {
 public:
  int prepared = 0;
  void prepareForReuse() override { ++prepared; }
};
}  // namespace

TEST_F(UIKitTest, ReuseQueueMakesViewsByKeyAndReadiesReusedOnes) {
  UIReuseQueue<UICollectionViewCell, std::string> cells;
  cells.registerFactory("A", [] { return std::make_shared<Counting<UICollectionViewCell>>(); });
  EXPECT_FALSE(cells.canDequeue("B"));
  EXPECT_EQ(cells.dequeue("B"), nullptr);

  bool reused = true;
  auto cell = cells.dequeue("A", &reused);
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(reused);
  cell->setSelected(true);
  cell->setHighlighted(true);
  cells.enqueue("A", cell);
  EXPECT_EQ(cells.dequeue("A", &reused), cell);
  EXPECT_TRUE(reused);
  // A reused cell shows neither selected nor highlighted, and hears prepareForReuse once.
  EXPECT_FALSE(cell->isSelected());
  EXPECT_FALSE(cell->isHighlighted());
  EXPECT_EQ(static_cast<Counting<UICollectionViewCell>&>(*cell).prepared, 1);
  EXPECT_NE(cells.dequeue("A"), cell);  // the queue is empty again: a new one
  EXPECT_EQ(cells.createdCount(), 2);
  EXPECT_EQ(cells.reusedCount(), 1);

  // A view with no selection of its own, under a compound key, waits even without a factory.
  UIReuseQueue<UICollectionReusableView, std::pair<std::string, std::string>> views;
  auto header = std::make_shared<Counting<UICollectionReusableView>>();
  views.enqueue({"header", "H"}, header);
  EXPECT_TRUE(views.canDequeue({"header", "H"}));
  EXPECT_FALSE(views.canDequeue({"footer", "H"}));
  EXPECT_EQ(views.dequeue({"header", "H"}), header);
  EXPECT_EQ(header->prepared, 1);
}
