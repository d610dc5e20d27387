// The confirmation card: bullet text by asset kinds and switch state, the buttons and the layout.
#include <gtest/gtest.h>

#include "ActionScreensTestSupport.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UISwitch.h"

namespace {

// Presents the confirmation card from the fixture's root controller and checks what it shows and
// what it reports. present() creates a controller, sets its switch state, description, assets and
// callback, shows it and lets the driver settle. The tests then work the buttons and the switch,
// mostly through the driver, and read the bullet text, the reports or the layout constraints.
// Within a test the root and the driver are shared, so one card is dismissed before the next is
// presented.
class ConfirmationDialogTest : public ActionScreensTest {
 protected:
  std::shared_ptr<ConfirmationViewController> present(std::vector<std::shared_ptr<PHAsset>> assets, bool overwrite,
                                                      std::function<void(bool)> onConfirmation = nullptr) {
    auto vc = std::make_shared<ConfirmationViewController>();
    // Everything is set before the presentation, so the card comes up with these values. The
    // callback may be empty and is handed on as it is.
    vc->setOverwriteSettingIsOn(overwrite);
    vc->setEditDescription("Removing GPS metadata");
    vc->setAssets(std::move(assets));
    vc->setOnConfirmation(std::move(onConfirmation));
    root->presentViewController(vc, true);
    driver->settle();
    return vc;
  }
};

// A std::string and not a literal, so that + can join it to the literals around it in the expected
// texts.
const std::string kB = "\u2022 ";

}  // namespace

TEST_F(ConfirmationDialogTest, BulletsFollowTheAssetKindsAndTheSwitch) {
  // Each call makes a new asset, so a list with several photos holds distinct ones.
  auto photo = [] { return recordAsset(PHAssetMediaTypeImage); };
  auto video = [] { return recordAsset(PHAssetMediaTypeVideo); };
  struct Case {
    std::vector<std::shared_ptr<PHAsset>> assets;
    bool overwrite;
    std::string expected;
  };
  // present() passes the description without a full stop, and the card adds it.
  const std::string description = "\n\n" + kB + "Removing GPS metadata.";
  // The cases cover the plural (1 photo, 2 photos), the order and the omissions. With 2 photos and
  // 3 videos the counts name photos first, but the format bullets put videos first. A kind that is
  // absent is left out of both, except that an empty list still reads "Editing 0 photos." and gets
  // no format bullet at all, even with the switch on.
  const Case cases[] = {
      {{photo()},
       true,
       kB + "Editing 1 photo." + description + "\n\n" + kB + "Images will be overwritten in jpeg format."},
      {{photo()},
       false,
       kB + "Editing 1 photo." + description + "\n\n" + kB + "New images will keep the original format."},
      {{photo(), video(), photo(), video(), video()},
       true,
       kB + "Editing 2 photos and 3 videos." + description + "\n\n" + kB + "Videos will be overwritten in mov format." +
           "\n\n" + kB + "Images will be overwritten in jpeg format."},
      {{video()},
       false,
       kB + "Editing 1 video." + description + "\n\n" + kB + "New videos will be created in mov format."},
      {{}, true, kB + "Editing 0 photos." + description},
      // Audio is neither counted nor described.
      {{recordAsset(PHAssetMediaTypeAudio), video(), video()},
       true,
       kB + "Editing 2 videos." + description + "\n\n" + kB + "Videos will be overwritten in mov format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto vc = present(c.assets, c.overwrite);
    EXPECT_EQ(vc->bulletsLabel()->text(), c.expected);
    EXPECT_EQ(vc->overwriteSwitch()->isOn(), c.overwrite);
    // The card must be gone before the next case presents its own from the same root.
    ASSERT_TRUE(driver->tapText("Cancel"));
  }
}

TEST_F(ConfirmationDialogTest, FlippingSwapsTheModeBulletsAndTheLivePhotoBulletStays) {
  const std::string live = "\n\n" + kB + "Live photos will be converted to still photos in jpeg format.";
  auto vc = present({recordAsset(PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoLive)}, true);
  // The first two bullets do not depend on the switch, so all three expected texts below start
  // with them and end with the live photo bullet.
  const std::string head = kB + "Editing 1 photo.\n\n" + kB + "Removing GPS metadata.";
  EXPECT_EQ(vc->bulletsLabel()->text(), head + "\n\n" + kB + "Images will be overwritten in jpeg format." + live);
  // Starting from on, the first flip leads to the copy text and the second back to the first text.
  // Comparing the whole label shows that the old mode bullet is replaced, not added to.
  ASSERT_TRUE(driver->toggleSwitch(vc->overwriteSwitch().get()));
  EXPECT_EQ(vc->bulletsLabel()->text(), head + "\n\n" + kB + "New images will keep the original format." + live);
  ASSERT_TRUE(driver->toggleSwitch(vc->overwriteSwitch().get()));
  EXPECT_EQ(vc->bulletsLabel()->text(), head + "\n\n" + kB + "Images will be overwritten in jpeg format." + live);
  ASSERT_TRUE(driver->tapText("Cancel"));

  // A live photo with further subtype bits (HDR) does not count as one.
  vc = present({recordAsset(PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoLive | PHAssetMediaSubtypePhotoHDR)}, true);
  EXPECT_FALSE(vc->containsLivePhotos());
  EXPECT_EQ(vc->bulletsLabel()->text().find("Live photos"), std::string::npos);
}

TEST_F(ConfirmationDialogTest, ConfirmReportsTheSwitchBeforeDismissingCancelReportsNothing) {
  // Each report joins the switch value with whether root still presents a card at the moment of
  // the call. "overwrite shown" therefore proves both the value and that the callback runs before
  // the dismissal.
  std::vector<std::string> reports;
  auto vc = present({recordAsset(PHAssetMediaTypeImage)}, false, [&](bool overwrite) {
    reports.push_back(std::string(overwrite ? "overwrite" : "copy") +
                      (root->presentedViewController() ? " shown" : " gone"));
  });
  ASSERT_TRUE(driver->tapText("Cancel"));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(root->presentedViewController(), nullptr);

  vc = present({recordAsset(PHAssetMediaTypeImage)}, false, [&](bool overwrite) {
    reports.push_back(std::string(overwrite ? "overwrite" : "copy") +
                      (root->presentedViewController() ? " shown" : " gone"));
  });
  // The card was presented with the switch off. The report must say overwrite, which shows that
  // Confirm uses the switch as it stands and not the initial setting.
  ASSERT_TRUE(driver->toggleSwitch(vc->overwriteSwitch().get()));
  ASSERT_TRUE(driver->tapText("Confirm"));
  EXPECT_EQ(reports, (std::vector<std::string>{"overwrite shown"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // A second press while the card fades out reports nothing more.
  vc = present({recordAsset(PHAssetMediaTypeImage)}, true, [&](bool) { reports.push_back("again"); });
  // The methods are called directly, with no settling between them, so the second confirm and the
  // cancel arrive while the first dismissal is still under way.
  vc->confirm();
  vc->confirm();
  vc->cancel();
  driver->settle();
  // The first entry is left from the card before; this card adds a single "again".
  EXPECT_EQ(reports, (std::vector<std::string>{"overwrite shown", "again"}));

  // Without a block Confirm only dismisses.
  present({}, true);
  // Calling an empty std::function throws std::bad_function_call, so Confirm has to cope with
  // having none.
  ASSERT_TRUE(driver->tapText("Confirm"));
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The headless views keep constraints without solving them, so the layout is read from the
// constraints themselves.
TEST_F(ConfirmationDialogTest, TheCardIsCentredAtFourFifthsOfTheWidthOverADimmedScreen) {
  auto vc = present({recordAsset(PHAssetMediaTypeImage)}, true);
  // This style leaves the presenting screen in place beneath the card, where a full-screen
  // presentation would take it away.
  EXPECT_EQ(vc->modalPresentationStyle(), UIModalPresentationOverCurrentContext);
  EXPECT_EQ(vc->modalTransitionStyle(), UIModalTransitionStyleCrossDissolve);
  EXPECT_EQ(vc->titleLabel()->text(), "Editing Confirmation");
  EXPECT_EQ(vc->overwriteSwitchLabel()->text(), "Overwrite Photos");

  // A constraint is held by some view of the tree, often a common ancestor of its two items, so
  // the constraints of all views are gathered before any is looked up.
  std::vector<std::shared_ptr<NSLayoutConstraint>> all;
  // A std::function, because the lambda has to call itself through a name it can capture.
  std::function<void(UIView*)> collect = [&](UIView* view) {
    for (const auto& c : view->constraints()) all.push_back(c);
    for (const auto& sub : view->subviews()) collect(sub.get());
  };
  collect(vc->view().get());
  // With this flag on, UIKit makes constraints from the view's frame, which would conflict with
  // the explicit ones.
  EXPECT_FALSE(vc->bgView()->translatesAutoresizingMaskIntoConstraints());
  for (const auto& sub : vc->bgView()->subviews()) EXPECT_FALSE(sub->translatesAutoresizingMaskIntoConstraints());
  // The constant and multiplier of the one active constraint "a.attrA = b.attrB * m + c", or nullopt.
  auto relation = [&](UIView* a, NSLayoutAttribute attrA, UIView* b,
                      NSLayoutAttribute attrB) -> std::optional<std::pair<double, double>> {
    std::optional<std::pair<double, double>> found;
    for (const auto& c : all) {
      // The items and attributes must match in this order. The same relation written from b to a
      // is not found, and the nullopt then fails the comparison with the expected pair.
      if (c->firstItem() == a && c->firstAttribute() == attrA && c->secondItem() == b &&
          c->secondAttribute() == attrB && c->relation() == NSLayoutRelationEqual) {
        EXPECT_FALSE(found) << "twice: " << c->description();
        found = std::make_pair(c->multiplier(), c->constant());
      }
    }
    return found;
  };
  using P = std::pair<double, double>;
  auto* view = vc->view().get();
  auto* card = vc->bgView().get();
  auto* title = vc->titleLabel().get();
  auto* bullets = vc->bulletsLabel().get();
  auto* divider1 = vc->dividerBelowAction().get();
  auto* toggle = vc->overwriteSwitch().get();
  auto* toggleLabel = vc->overwriteSwitchLabel().get();
  auto* divider2 = vc->dividerBelowSwitch().get();
  // The buttons are found by their text. Asking for the class UIButton gets the view that the
  // constraints are attached to.
  auto* cancel = driver->findViewWithTextOfClass("Cancel", "UIButton");
  auto* confirm = driver->findViewWithTextOfClass("Confirm", "UIButton");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(confirm, nullptr);

  // On a screen 400 points wide the card is 320 wide, and centring leaves 40 on each side.
  EXPECT_EQ(relation(card, NSLayoutAttributeWidth, view, NSLayoutAttributeWidth), P(0.8, 0));
  EXPECT_EQ(relation(card, NSLayoutAttributeCenterX, view, NSLayoutAttributeCenterX), P(1, 0));
  EXPECT_EQ(relation(card, NSLayoutAttributeCenterY, view, NSLayoutAttributeCenterY), P(1, 0));
  EXPECT_EQ(relation(title, NSLayoutAttributeTop, card, NSLayoutAttributeTop), P(1, 16));
  // The inset at the right is negative because the title's edge is the card's edge plus the
  // constant.
  EXPECT_EQ(relation(title, NSLayoutAttributeRight, card, NSLayoutAttributeRight), P(1, -16));
  EXPECT_EQ(relation(bullets, NSLayoutAttributeTop, title, NSLayoutAttributeBottom), P(1, 16));
  EXPECT_EQ(relation(divider1, NSLayoutAttributeTop, bullets, NSLayoutAttributeBottom), P(1, 16));
  EXPECT_EQ(relation(divider1, NSLayoutAttributeLeft, title, NSLayoutAttributeLeft), P(1, 0));
  EXPECT_EQ(relation(toggle, NSLayoutAttributeTop, divider1, NSLayoutAttributeBottom), P(1, 8));
  EXPECT_EQ(relation(toggleLabel, NSLayoutAttributeCenterY, toggle, NSLayoutAttributeCenterY), P(1, 0));
  EXPECT_EQ(relation(toggleLabel, NSLayoutAttributeRight, toggle, NSLayoutAttributeLeft), P(1, 8));
  EXPECT_EQ(relation(divider2, NSLayoutAttributeTop, toggle, NSLayoutAttributeBottom), P(1, 16));
  // Unlike the first divider, which starts at the title's inset edge, this one runs from edge to
  // edge of the card.
  EXPECT_EQ(relation(divider2, NSLayoutAttributeLeft, card, NSLayoutAttributeLeft), P(1, 0)) << "full width";
  EXPECT_EQ(relation(divider2, NSLayoutAttributeRight, card, NSLayoutAttributeRight), P(1, 0));
  EXPECT_EQ(relation(cancel, NSLayoutAttributeLeft, card, NSLayoutAttributeLeft), P(1, 0));
  EXPECT_EQ(relation(confirm, NSLayoutAttributeRight, card, NSLayoutAttributeRight), P(1, 0));
  // The separator between the buttons closes the vertical chain at the card's bottom.
  UIView* separator = nullptr;
  // The separator is reached through the constraint that ties Cancel's right edge to it. The cast
  // gives null if the other item is not a view, which the assertion below catches.
  for (const auto& c : all)
    if (c->firstItem() == cancel && c->firstAttribute() == NSLayoutAttributeRight)
      separator = dynamic_cast<UIView*>(c->secondItem());
  ASSERT_NE(separator, nullptr);
  EXPECT_EQ(relation(separator, NSLayoutAttributeTop, divider2, NSLayoutAttributeBottom), P(1, 0));
  // This end gives the card its height: the gaps 16 + 16 + 16 + 8 + 16 make 72 points, to which
  // the heights of the title, bullets, dividers, switch and separator are added.
  EXPECT_EQ(relation(separator, NSLayoutAttributeBottom, card, NSLayoutAttributeBottom), P(1, 0));
  EXPECT_EQ(relation(separator, NSLayoutAttributeCenterX, card, NSLayoutAttributeCenterX), P(1, 0));
  EXPECT_EQ(relation(confirm, NSLayoutAttributeLeft, separator, NSLayoutAttributeLeft), P(1, 0));
  EXPECT_EQ(relation(confirm, NSLayoutAttributeTop, separator, NSLayoutAttributeTop), P(1, 0));
}

// A copy keeps its movie's kind: the card says so for an MPEG-4 movie and says mov for a QuickTime one.
TEST_F(ConfirmationDialogTest, TheCopyLineSaysTheFormatTheVideoCopyWillHave) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
  for (const char* name : {"clip.mp4", "clip.mov"}) {
    const std::string path = PathUtil::appendingPathComponent(folder, name);
    std::filesystem::create_directories(folder);
    // ffmpeg picks the container from the file's extension, while the codec is the same for both,
    // so the two clips differ in container alone. A result other than 0 means that no usable clip
    // was made.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 '" + path +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
  }
  // The clips are written before this call, so that they are there when asset() asks for them by
  // name.
  open();
  const std::string description = "\n\n" + kB + "Removing GPS metadata.";
  // The switch is off because this test is about the line for copies; the overwrite line for
  // videos is covered above.
  auto mp4 = present({asset("clip.mp4")}, false);
  EXPECT_EQ(mp4->bulletsLabel()->text(),
            kB + "Editing 1 video." + description + "\n\n" + kB + "New videos will keep the original format.");
  ASSERT_TRUE(driver->tapText("Cancel"));
  auto mov = present({asset("clip.mov")}, false);
  EXPECT_EQ(mov->bulletsLabel()->text(),
            kB + "Editing 1 video." + description + "\n\n" + kB + "New videos will be created in mov format.");
  ASSERT_TRUE(driver->tapText("Cancel"));
}
