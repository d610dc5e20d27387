// Grid cells, checkmark, thumbnails and their overlays; the picker's small categories.
#include <gtest/gtest.h>

#include "BrowserTestSupport.h"
#include "app/browser/cells/PKAssetCheckmark.h"
#include "app/browser/cells/PKAssetThumbnailOverlay.h"
#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/browser/cells/PKAssetsGridViewCell.h"
#include "app/browser/picker/NSDateFormatter+PKAssetsPicker.h"
#include "app/browser/picker/NSIndexSet+PKAssetsPicker.h"
#include "app/browser/picker/NSNumberFormatter+PKAssetsPicker.h"
#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace {

// Checks what the grid cell, its thumbnail, overlay and checkmark show after they are bound to
// assets or collections, and the picker's formatting and scaling helpers. The view tests rebind
// one view several times, as happens when cells are reused, so they also fix what must survive or
// vanish between binds. Expected texts, margins and frames are written as literal values. The
// platform state is reset around each test of this fixture, while the formatter test uses none of
// it.
class CellsTest : public UIKitTest {};

// Binds one view to a video, another video and then a photo, to show that the overlay is kept
// between videos and dropped for a photo.
TEST_F(CellsTest, NilImageShowsThePlaceholderAndAVideoKeepsItsOverlay) {
  auto view = std::make_shared<PKAssetThumbnailView>(CGRectMake(0, 0, 80, 80));
  auto video = makeAsset("v", PHAssetMediaTypeVideo, 0, 75);
  view->bind(nullptr, video);
  EXPECT_FALSE(view->backgroundView()->isHidden());
  ASSERT_TRUE(view->overlay());
  // 75 seconds are 1 minute and 15 seconds; without a full hour the text has no hour part.
  EXPECT_EQ(view->overlay()->duration()->text(), "1:15");
  // Kept to compare identity after the next bind: a new overlay with the right text would still
  // fail the test.
  auto overlay = view->overlay();

  auto image = std::make_shared<UIImage>(CGSize{80, 80}, 3);
  view->bind(image, makeAsset("v2", PHAssetMediaTypeVideo, 0, 3725));
  EXPECT_TRUE(view->backgroundView()->isHidden());
  EXPECT_EQ(view->imageView()->image(), image);
  EXPECT_EQ(view->overlay(), overlay) << "the overlay stays while videos are bound";
  // 3725 = 3600 + 120 + 5, and minutes take two digits once there are hours.
  EXPECT_EQ(view->overlay()->duration()->text(), "1:02:05");

  view->bind(image, makeAsset("p", PHAssetMediaTypeImage));
  EXPECT_FALSE(view->overlay());
  // With the overlay removed, two subviews are left, so it must leave the view tree and not merely
  // be hidden.
  EXPECT_EQ(view->subviews().size(), 2u);
}

// The third case sets both subtype bits and expects the slow-motion badge, which fixes the order
// in which they are tested. A video without either bit gets the plain badge and the wider margin
// of 4.5.
TEST_F(CellsTest, VideoBadgesFollowTheFirstMatchingSubtype) {
  struct Case {
    PHAssetMediaSubtype subtypes;
    std::string badge;
    double margin;
  } cases[] = {
      {PHAssetMediaSubtypeVideoHighFrameRate, "BadgeSloMoSmall", 2.5},
      {PHAssetMediaSubtypeVideoTimelapse, "BadgeTimelapseSmall", 2.5},
      {PHAssetMediaSubtypeVideoHighFrameRate | PHAssetMediaSubtypeVideoTimelapse, "BadgeSloMoSmall", 2.5},
      {0, "BadgeVideoSmall", 4.5},
  };
  for (const auto& c : cases) {
    auto asset = makeAsset("v", PHAssetMediaTypeVideo, c.subtypes, 10);
    auto image = PKAssetThumbnailOverlay::imageForAsset(*asset);
    ASSERT_TRUE(image) << c.badge;
    EXPECT_EQ(image->name(), c.badge);
    // A template image is drawn in the tint colour, so the badge's own colours do not show.
    EXPECT_EQ(image->renderingMode(), UIImageRenderingModeAlwaysTemplate);
    EXPECT_EQ(PKAssetThumbnailOverlay::layoutMarginsForAsset(*asset).left, c.margin);
  }
  // The photo carries a video subtype bit on purpose: the media type decides first, so there is
  // neither a badge nor a margin.
  auto photo = makeAsset("p", PHAssetMediaTypeImage, PHAssetMediaSubtypeVideoHighFrameRate);
  EXPECT_FALSE(PKAssetThumbnailOverlay::imageForAsset(*photo));
  EXPECT_EQ(PKAssetThumbnailOverlay::layoutMarginsForAsset(*photo).bottom, 0);
}

// The switch is set before the bind. Turning the duration off must empty the label without
// removing the overlay or its badge.
TEST_F(CellsTest, WithoutDurationTheBadgeShowsButTheLabelIsEmpty) {
  auto view = std::make_shared<PKAssetThumbnailView>(CGRectMake(0, 0, 80, 80));
  view->setShowsDuration(false);
  view->bind(nullptr, makeAsset("v", PHAssetMediaTypeVideo, 0, 75));
  ASSERT_TRUE(view->overlay());
  EXPECT_EQ(view->overlay()->duration()->text(), "");
  EXPECT_TRUE(view->overlay()->badge()->image());
}

// Tells three results apart: an overlay with a badge, an overlay without one, and no overlay. The
// same view is rebound throughout, so an overlay left over from the favourites album would show up
// as a failure.
TEST_F(CellsTest, OnlyBadgedSmartAlbumsGetAnOverlay) {
  auto view = std::make_shared<PKAssetThumbnailView>(CGRectMake(0, 0, 70, 70));
  view->bind(nullptr, makeCollection(PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumFavorites));
  ASSERT_TRUE(view->overlay());
  EXPECT_EQ(view->overlay()->badge()->image()->name(), "BadgeFavorites");
  EXPECT_EQ(view->overlay()->badge()->layoutMargins().top, 4);
  view->bind(nullptr, makeCollection(PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumAllHidden));
  EXPECT_FALSE(view->overlay());
  view->bind(nullptr, makeCollection(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAlbumRegular));
  EXPECT_FALSE(view->overlay());
  // A smart album without a badge of its own still gets the strip, with no badge image.
  view->bind(nullptr, makeCollection(PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumScreenshots));
  ASSERT_TRUE(view->overlay());
  EXPECT_FALSE(view->overlay()->badge()->image());
  // Subtypes are given as raw numbers. The last two, 210 and 2, have no badge and must give an
  // empty name.
  const std::pair<PHAssetCollectionSubtype, const char*> table[] = {{209, "BadgeAllPhotos"},
                                                                    {201, "BadgePanorama"},
                                                                    {202, "BadgeVideo"},
                                                                    {203, "BadgeFavorites"},
                                                                    {204, "BadgeTimelapse"},
                                                                    {206, "BadgeLastImport"},
                                                                    {207, "BadgeBurst"},
                                                                    {208, "BadgeSlomo"},
                                                                    {210, ""},
                                                                    {2, ""}};
  for (auto [subtype, name] : table)
    EXPECT_EQ(PKAssetThumbnailOverlay::badgeNameForAssetCollectionSubtype(subtype), name);
}

// The badge's constraint gets its constant once. After a plain video (4.5) a slow-motion one
// changes the layout margins to 2.5, yet the constraint stays at 4.5.
TEST_F(CellsTest, OverlayInsetsAreTakenAtTheFirstBind) {
  auto view = std::make_shared<PKAssetThumbnailView>(CGRectMake(0, 0, 80, 80));
  view->bind(nullptr, makeAsset("v", PHAssetMediaTypeVideo, 0, 5));
  auto overlay = view->overlay();
  // Looks the constant up among the overlay's constraints; -1 means that no left constraint exists
  // for the badge and cannot match the expected 4.5.
  auto badgeLeft = [&] {
    for (auto& c : overlay->constraints()) {
      if (c->firstItem() == overlay->badge().get() && c->firstAttribute() == NSLayoutAttributeLeft)
        return c->constant();
    }
    return -1.0;
  };
  EXPECT_EQ(badgeLeft(), 4.5);
  view->bind(nullptr, makeAsset("s", PHAssetMediaTypeVideo, PHAssetMediaSubtypeVideoHighFrameRate, 5));
  EXPECT_EQ(overlay->badge()->layoutMargins().left, 2.5);
  EXPECT_EQ(badgeLeft(), 4.5);
  // The duration label sits on the right edge, its inset pointing inwards.
  bool found = false;
  for (auto& c : overlay->constraints()) {
    if (c->firstItem() == overlay->duration().get() && c->firstAttribute() == NSLayoutAttributeRight) {
      // On a right edge a negative constant moves the label inwards, so an inset of 2.5 appears as
      // -2.5.
      EXPECT_EQ(c->constant(), -2.5);
      found = true;
    }
  }
  // Without this the loop would pass silently if the label had no right constraint.
  EXPECT_TRUE(found);
  // The overlay has to follow its view's new bounds: width 120 instead of 80.
  view->setBounds(CGRectMake(0, 0, 120, 100));
  EXPECT_EQ(overlay->frame().size.width, 120);
}

// Runs through all eight combinations of the three states, so a veil that depended on a state
// other than its own would fail in some round.
TEST_F(CellsTest, VeilsFollowEnabledHighlightAndSelectionIndependently) {
  auto cell = std::make_shared<PKAssetsGridViewCell>(CGRectMake(0, 0, 97, 97));
  EXPECT_TRUE(cell->isEnabled());
  EXPECT_TRUE(cell->isAccessibilityElement());
  EXPECT_EQ(cell->accessibilityTraits(), UIAccessibilityTraitImage);
  for (int bits = 0; bits < 8; ++bits) {
    // Each state has its own bit; 5, for example, is enabled and selected but not highlighted.
    bool enabled = bits & 1, highlighted = bits & 2, selected = bits & 4;
    cell->setEnabled(enabled);
    cell->setHighlighted(highlighted);
    cell->setSelected(selected);
    // Turned round compared with the other two: this veil shows when its state is false.
    EXPECT_EQ(cell->disabledView()->isHidden(), enabled);
    EXPECT_EQ(cell->highlightedView()->isHidden(), !highlighted);
    EXPECT_EQ(cell->selectedView()->isHidden(), !selected);
    EXPECT_EQ(cell->isSelected(), selected);
  }
  EXPECT_TRUE(cell->thumbnailView());
  // The background lies at the bottom and the selection veil on top. The checkmark is inside that
  // veil, so it is hidden along with it.
  EXPECT_EQ(cell->subviews().front(), cell->backgroundView());
  EXPECT_EQ(cell->subviews().back(), cell->selectedView());
  EXPECT_EQ(cell->checkmark()->superview(), cell->selectedView().get());
}

TEST_F(CellsTest, IndexShowsTheNumberInARoundLabelSizedFromTheShadow) {
  auto cell = std::make_shared<PKAssetsGridViewCell>(CGRectMake(0, 0, 97, 97));
  cell->setIndex(12);
  auto label = cell->checkmark()->indexLabel();
  EXPECT_EQ(label->text(), "12");
  EXPECT_TRUE(label->adjustsFontSizeToFitWidth());
  EXPECT_EQ(label->numberOfLines(), 1);
  double shadow = cell->checkmark()->shadowImageView()->image()->size().width;
  // The label is inset by 5 on each side of the shadow image: a shadow 30 wide would give a label
  // of 20 by 20. Half of that side as corner radius makes it a circle.
  EXPECT_EQ(label->frame(), CGRectMake(5, 5, shadow - 10, shadow - 10));
  EXPECT_EQ(label->layer()->cornerRadius(), (shadow - 10) / 2);
  cell->bind(makeAsset("IMG_1", PHAssetMediaTypeImage));
  EXPECT_EQ(label->text(), "12") << "the number stays until the next setIndex";
  // The text ends in the file name that makeAsset derives from the id, "IMG_1" plus ".JPG".
  EXPECT_EQ(cell->cellAccessibilityLabel(), "Photo, IMG_1.JPG");
  EXPECT_TRUE(cell->didSetupConstraints());
  EXPECT_TRUE(cell->checkmark()->didSetupConstraints());
}

TEST(PickerCategories, DurationsCountsAndIndexPaths) {
  DateFormatter formatter;
  // Seconds are rounded before they are split into parts: 59.5 becomes 60 and reads "1:00", 3599.5
  // crosses into the hour form, and 59.4 stays "0:59". Hours do not roll over into days, so 90000
  // gives 25.
  const std::pair<double, const char*> durations[] = {{75, "1:15"},      {3725, "1:02:05"},   {0, "0:00"},
                                                      {59.5, "1:00"},    {3599.5, "1:00:00"}, {59.4, "0:59"},
                                                      {3600, "1:00:00"}, {90000, "25:00:00"}};
  for (auto [seconds, text] : durations)
    EXPECT_EQ(pkassetsPickerStringFromTimeInterval(formatter, seconds), text) << seconds;

  Locale::setCurrentLocale(Locale("en_US"));
  NumberFormatter numbers;
  EXPECT_EQ(pkassetsPickerStringFromAssetsCount(numbers, 1234), "1,234");
  Locale::setCurrentLocale(Locale("de_DE"));
  // A new formatter is made after the locale changes, so the result does not depend on whether an
  // existing one would follow the change.
  NumberFormatter german;
  EXPECT_EQ(pkassetsPickerStringFromAssetsCount(german, 1234), "1.234");

  // The indexes go in unsorted and come out ascending, as an index set holds them: 4, 1, 2 gives
  // items 1, 2, 4 in section 0.
  auto paths = pkassetsPickerIndexPathsFromIndexesWithSection({4, 1, 2}, 0);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], NSIndexPath::indexPathForItem(1, 0));
  EXPECT_EQ(paths[2], NSIndexPath::indexPathForItem(4, 0));
}

// The scale is the smaller of 100/200 and 100/100, so 0.5, and the image is drawn 100 by 50. The
// 50 left over in height is split evenly, which puts the top at 25, while the result keeps the
// full 100 by 100.
TEST_F(CellsTest, ScaleToSizeDrawsAspectFitAndCentred) {
  auto image = std::make_shared<UIImage>(CGSize{200, 100}, 1);
  auto scaled = scaleToSize(image, CGSize{100, 100});
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->size().width, 100);
  EXPECT_EQ(scaled->size().height, 100);
  ASSERT_EQ(scaled->drawing().size(), 1u);
  EXPECT_EQ(scaled->drawing()[0].rect, CGRectMake(0, 25, 100, 50));
  // A null image gives a null result, not an empty canvas.
  EXPECT_FALSE(scaleToSize(nullptr, CGSize{10, 10}));
}

}  // namespace
