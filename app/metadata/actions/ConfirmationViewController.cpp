// The confirmation card: layout, bullet text and the two buttons.
#include "app/metadata/actions/ConfirmationViewController.h"

#include <algorithm>
#include <string>

#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "platform/avfoundation/AVAssetExportSession.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/NSLayoutAnchor.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UIView.h"

namespace {

// Builds a modal card that asks the user to confirm an edit of the chosen assets, and reports the
// answer through a stored block. Once the view loads, the card's parts are made from top to
// bottom, each constrained to parts made before it, and the bullet text is filled in last. The
// text depends on the assets' media types and on the overwrite switch, so it is composed again
// whenever the switch changes. Controls reach the controller through action names registered in
// its constructor. Both buttons end in a dismissal and share one flag, so only the first answer
// counts.
void activate(const std::shared_ptr<NSLayoutConstraint>& constraint) { constraint->setActive(true); }

// Turning off the autoresizing translation lets the constraints added by the caller decide the
// frame, and zero lines means no limit, so long or translated text wraps instead of being cut.
std::shared_ptr<UILabel> makeLabel(double size, UIFontWeight weight, NSTextAlignment alignment) {
  auto label = std::make_shared<UILabel>();
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  label->setTextColor(UIColor::darkGrayColor());
  label->setFont(UIFont::systemFontOfSizeWeight(size, weight));
  label->setTextAlignment(alignment);
  label->setNumberOfLines(0);
  return label;
}

// The divider has no size of its own: the caller's constraints make it a horizontal rule or,
// between the buttons, a vertical one.
std::shared_ptr<UIView> makeDivider() {
  auto divider = std::make_shared<UIView>();
  divider->setTranslatesAutoresizingMaskIntoConstraints(false);
  divider->setBackgroundColor(UIColor::lightGrayColor());
  return divider;
}

}  // namespace

ConfirmationViewController::ConfirmationViewController() {
  // Presenting over the current context keeps the screen below in place, so it shows through the
  // translucent background set in setupUI.
  setModalPresentationStyle(UIModalPresentationOverCurrentContext);
  setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
  // These names are the strings the switch and the buttons pass to addTarget; renaming one means
  // changing it in both places.
  registerAction("cancel", [this](const std::any&) { cancel(); });
  registerAction("confirm", [this](const std::any&) { confirm(); });
  registerAction("resetBulletsMessage", [this](const std::any&) { resetBulletsMessage(); });
}

void ConfirmationViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  setupUI();
}

// Leaves without running the confirmation block. It sets the same flag as confirm, so a tap on
// Confirm while the card is going away does nothing.
void ConfirmationViewController::cancel() {
  if (answered_) return;
  answered_ = true;
  dismissViewControllerAnimated(true);
}

void ConfirmationViewController::confirm() {
  // A second tap while the card fades out would start the same job again.
  if (answered_) return;
  // Set before the block runs, so that a call coming back into confirm or cancel from the block
  // returns at once.
  answered_ = true;
  // The dismissal may drop the last owner of this controller; keep it for the rest of the call.
  auto self = weak_from_this().lock();
  if (onConfirmation_) {
    // A copy is called, so the block stays alive even if it replaces or clears onConfirmation_
    // while it runs.
    auto block = onConfirmation_;
    // The block gets the switch's state at the moment of the tap, or false if the switch was never
    // made; it runs before the dismissal starts.
    block(overwriteSwitch_ && overwriteSwitch_->isOn());
  }
  dismissViewControllerAnimated(true);
}

// Null entries and assets of other media types count neither here nor in numVideos, so the two
// counts can add up to less than the size of assets_.
size_t ConfirmationViewController::numPhotos() const {
  return static_cast<size_t>(std::count_if(assets_.begin(), assets_.end(), [](const std::shared_ptr<PHAsset>& asset) {
    return asset && asset->mediaType() == PHAssetMediaTypeImage;
  }));
}

size_t ConfirmationViewController::numVideos() const {
  return static_cast<size_t>(std::count_if(assets_.begin(), assets_.end(), [](const std::shared_ptr<PHAsset>& asset) {
    return asset && asset->mediaType() == PHAssetMediaTypeVideo;
  }));
}

namespace {

// The movie type of a video's current file, as its resources name it ("" when they name none).
std::string videoType(const std::shared_ptr<PHAsset>& asset) {
  std::string type;
  for (const auto& resource : PHAssetResource::assetResourcesForAsset(asset)) {
    // The original video's type is taken only while nothing is known yet, so it cannot replace a
    // full-size video's type found earlier.
    if (resource->type() == PHAssetResourceTypeVideo && type.empty()) type = resource->uniformTypeIdentifier();
    // The full-size resource, which is the edited rendering, wins in either order: an original
    // QuickTime movie with an MPEG-4 full-size version gives the MPEG-4 type.
    if (resource->type() == PHAssetResourceTypeFullSizeVideo) type = resource->uniformTypeIdentifier();
  }
  return type;
}

}  // namespace

// A copy of a movie keeps its kind (an MPEG-4 movie stays one): the card says mov only where every
// video is a QuickTime movie already, or of a kind its resources do not name.
bool ConfirmationViewController::videosKeepTheirFormat() const {
  // One video of another named type is enough: a QuickTime movie together with an MPEG-4 one gives
  // true, while QuickTime movies alone, or no videos at all, give false.
  return std::any_of(assets_.begin(), assets_.end(), [](const std::shared_ptr<PHAsset>& asset) {
    if (!asset || asset->mediaType() != PHAssetMediaTypeVideo) return false;
    const std::string type = videoType(asset);
    return !type.empty() && type != AVFileTypeQuickTimeMovie;
  });
}

bool ConfirmationViewController::containsLivePhotos() const {
  // Exactly the live-photo bit: a live photo that is also HDR, say, is not counted.
  return std::any_of(assets_.begin(), assets_.end(), [](const std::shared_ptr<PHAsset>& asset) {
    return asset && asset->mediaSubtypes() == PHAssetMediaSubtypePhotoLive;
  });
}

// One has its own key because the plural format cannot express it; zero takes the plural format.
std::string ConfirmationViewController::numPhotosString(size_t count) {
  if (count == 1) return PKAssetsPickerLocalizedString("1 photo");
  return formatText(PKAssetsPickerLocalizedString("%lu photos"), {std::to_string(count)});
}

std::string ConfirmationViewController::numVideosString(size_t count) {
  if (count == 1) return PKAssetsPickerLocalizedString("1 video");
  return formatText(PKAssetsPickerLocalizedString("%lu videos"), {std::to_string(count)});
}

// With two photos and one video the untranslated text reads "Editing 2 photos and 1 video". When
// only one kind is present it alone is named, and with neither the photo form is used with a count
// of zero.
std::string ConfirmationViewController::editingCountString() const {
  size_t photos = numPhotos();
  size_t videos = numVideos();
  if (photos > 0 && videos > 0) {
    return formatText(PKAssetsPickerLocalizedString("Editing %@ and %@"),
                      {numPhotosString(photos), numVideosString(videos)});
  }
  return formatText(PKAssetsPickerLocalizedString("Editing %@"),
                    {videos > 0 ? numVideosString(videos) : numPhotosString(photos)});
}

// The order matters: each step anchors its views to ones made by earlier steps, and the final call
// needs the label and the switch to exist.
void ConfirmationViewController::setupUI() {
  view()->setBackgroundColor(UIColor::colorWithWhite(0.0, 0.6));
  setupBgView();
  addTitle();
  addBullets();
  addDividerBelowAction();
  addOverwriteSwitch();
  addDividerBelowSwitch();
  addButtons();
  resetBulletsMessage();
}

// The card gets a width and a centre but no height here. Its height follows from the chain of
// vertical constraints that starts at the title and is closed by the button row, so a part added
// later must join that chain.
void ConfirmationViewController::setupBgView() {
  bgView_ = std::make_shared<UIView>();
  bgView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  bgView_->setBackgroundColor(UIColor::whiteColor());
  bgView_->layer()->setCornerRadius(14.0);
  auto root = view();
  // A view joins the hierarchy before its constraints are activated, here and in the steps below,
  // because a constraint between two views needs a common ancestor.
  root->addSubview(bgView_);
  activate(bgView_->widthAnchor()->constraintEqualToAnchorMultiplier(root->widthAnchor(), 0.8));
  activate(bgView_->centerXAnchor()->constraintEqualToAnchor(root->centerXAnchor()));
  activate(bgView_->centerYAnchor()->constraintEqualToAnchor(root->centerYAnchor()));
}

void ConfirmationViewController::addTitle() {
  titleLabel_ = makeLabel(16, UIFontWeightSemibold, NSTextAlignmentCenter);
  titleLabel_->setText(PKAssetsPickerLocalizedString("Editing Confirmation"));
  bgView_->addSubview(titleLabel_);
  activate(titleLabel_->topAnchor()->constraintEqualToAnchorConstant(bgView_->topAnchor(), 16));
  activate(titleLabel_->leftAnchor()->constraintEqualToAnchorConstant(bgView_->leftAnchor(), 16));
  // The constant is added to the anchor's position, so an inset from the right edge is negative.
  activate(titleLabel_->rightAnchor()->constraintEqualToAnchorConstant(bgView_->rightAnchor(), -16));
}

// The text is left empty until resetBulletsMessage sets it; with no height fixed, the label, and
// the card with it, grows with the number of bullets.
void ConfirmationViewController::addBullets() {
  bulletsLabel_ = makeLabel(14, UIFontWeightMedium, NSTextAlignmentLeft);
  bgView_->addSubview(bulletsLabel_);
  activate(bulletsLabel_->topAnchor()->constraintEqualToAnchorConstant(titleLabel_->bottomAnchor(), 16));
  activate(bulletsLabel_->leftAnchor()->constraintEqualToAnchor(titleLabel_->leftAnchor()));
  activate(bulletsLabel_->rightAnchor()->constraintEqualToAnchor(titleLabel_->rightAnchor()));
}

void ConfirmationViewController::addDividerBelowAction() {
  dividerBelowAction_ = makeDivider();
  bgView_->addSubview(dividerBelowAction_);
  activate(dividerBelowAction_->heightAnchor()->constraintEqualToConstant(1));
  activate(dividerBelowAction_->topAnchor()->constraintEqualToAnchorConstant(bulletsLabel_->bottomAnchor(), 16));
  activate(dividerBelowAction_->leftAnchor()->constraintEqualToAnchor(titleLabel_->leftAnchor()));
  activate(dividerBelowAction_->rightAnchor()->constraintEqualToAnchor(titleLabel_->rightAnchor()));
}

void ConfirmationViewController::addOverwriteSwitch() {
  overwriteSwitch_ = std::make_shared<UISwitch>();
  overwriteSwitch_->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The switch starts from the stored setting, which is not written back here when the user flips
  // it; from now on the switch itself is what confirm and the bullets read.
  overwriteSwitch_->setOn(overwriteSettingIsOn_);
  // The target is passed as a weak reference, since the controller owns the switch and a strong
  // one back would form a cycle.
  overwriteSwitch_->addTarget(weakAs<UIResponder>(), "resetBulletsMessage", UIControlEventValueChanged);
  bgView_->addSubview(overwriteSwitch_);
  activate(overwriteSwitch_->topAnchor()->constraintEqualToAnchorConstant(dividerBelowAction_->bottomAnchor(), 8));
  activate(overwriteSwitch_->rightAnchor()->constraintEqualToAnchor(titleLabel_->rightAnchor()));

  overwriteSwitchLabel_ = makeLabel(14, UIFontWeightMedium, NSTextAlignmentLeft);
  overwriteSwitchLabel_->setText(PKAssetsPickerLocalizedString("Overwrite Photos"));
  bgView_->addSubview(overwriteSwitchLabel_);
  activate(overwriteSwitchLabel_->centerYAnchor()->constraintEqualToAnchor(overwriteSwitch_->centerYAnchor()));
  activate(overwriteSwitchLabel_->leftAnchor()->constraintEqualToAnchor(titleLabel_->leftAnchor()));
  activate(overwriteSwitchLabel_->rightAnchor()->constraintEqualToAnchorConstant(overwriteSwitch_->leftAnchor(), 8));
}

void ConfirmationViewController::addDividerBelowSwitch() {
  dividerBelowSwitch_ = makeDivider();
  bgView_->addSubview(dividerBelowSwitch_);
  activate(dividerBelowSwitch_->heightAnchor()->constraintEqualToConstant(1));
  activate(dividerBelowSwitch_->topAnchor()->constraintEqualToAnchorConstant(overwriteSwitch_->bottomAnchor(), 16));
  // Unlike the divider above the switch, which is inset with the title, this one spans the card's
  // full width to form the top edge of the button row.
  activate(dividerBelowSwitch_->leftAnchor()->constraintEqualToAnchor(bgView_->leftAnchor()));
  activate(dividerBelowSwitch_->rightAnchor()->constraintEqualToAnchor(bgView_->rightAnchor()));
}

void ConfirmationViewController::addButtons() {
  auto separator = makeDivider();
  bgView_->addSubview(separator);
  activate(separator->widthAnchor()->constraintEqualToConstant(1));
  activate(separator->heightAnchor()->constraintEqualToConstant(44));
  activate(separator->topAnchor()->constraintEqualToAnchor(dividerBelowSwitch_->bottomAnchor()));
  activate(separator->centerXAnchor()->constraintEqualToAnchor(bgView_->centerXAnchor()));
  // This closes the vertical chain: the separator's fixed height of 44 below the divider sets
  // where the card ends.
  activate(separator->bottomAnchor()->constraintEqualToAnchor(bgView_->bottomAnchor()));

  // The title serves as the key for the translated text, and the action must be a name registered
  // in the constructor. Top and bottom follow the separator; the caller adds the left and right
  // edges.
  auto makeButton = [&](const std::string& title, std::shared_ptr<UIColor> color, std::shared_ptr<UIFont> font,
                        const std::string& action) {
    auto button = UIButton::buttonWithType(UIButtonTypeSystem);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->setTitle(PKAssetsPickerLocalizedString(title), UIControlStateNormal);
    button->setTitleColor(std::move(color), UIControlStateNormal);
    button->titleLabel()->setFont(std::move(font));
    button->titleLabel()->setTextAlignment(NSTextAlignmentCenter);
    button->addTarget(weakAs<UIResponder>(), action, UIControlEventTouchUpInside);
    bgView_->addSubview(button);
    activate(button->topAnchor()->constraintEqualToAnchor(separator->topAnchor()));
    activate(button->bottomAnchor()->constraintEqualToAnchor(separator->bottomAnchor()));
    return button;
  };
  auto cancelButton =
      makeButton("Cancel", UIColor::darkGrayColor(), UIFont::systemFontOfSizeWeight(14, UIFontWeightMedium), "cancel");
  activate(cancelButton->leftAnchor()->constraintEqualToAnchor(bgView_->leftAnchor()));
  activate(cancelButton->rightAnchor()->constraintEqualToAnchor(separator->leftAnchor()));
  auto confirmButton =
      makeButton("Confirm", UIColor::colorWithRed(0.12, 0.51, 0.3, 1.0), UIFont::boldSystemFontOfSize(14), "confirm");
  activate(confirmButton->leftAnchor()->constraintEqualToAnchor(separator->leftAnchor()));
  activate(confirmButton->rightAnchor()->constraintEqualToAnchor(bgView_->rightAnchor()));
}

// Composes the whole message anew each time, so no bullet from the switch's previous position
// remains.
void ConfirmationViewController::resetBulletsMessage() {
  // The three outer formats are fixed; only the texts put into them are translated.
  const std::string bullet = "\u2022 ";
  std::string message = bullet + editingCountString() + ".";
  message += "\n\n" + bullet + editDescription_ + ".";
  auto add = [&](const std::string& key) { message += "\n\n" + bullet + PKAssetsPickerLocalizedString(key); };
  // Before the switch is made, the stored setting stands in for it.
  bool on = overwriteSwitch_ ? overwriteSwitch_->isOn() : overwriteSettingIsOn_;
  size_t videos = numVideos();
  size_t photos = numPhotos();
  if (on) {
    // The video and photo bullets are tested separately, so a mixed selection gets both, videos
    // first.
    if (videos > 0) add("Videos will be overwritten in mov format.");
    if (photos > 0) add("Images will be overwritten in jpeg format.");
  } else {
    if (videos > 0)
      add(videosKeepTheirFormat() ? "New videos will keep the original format."
                                  : "New videos will be created in mov format.");
    if (photos > 0) add("New images will keep the original format.");
  }
  // This bullet does not depend on the switch and appears in either position.
  if (containsLivePhotos()) add("Live photos will be converted to still photos in jpeg format.");
  // Without a label, as before the view has loaded, the message is dropped; setupUI composes it
  // again at its end.
  if (bulletsLabel_) bulletsLabel_->setText(message);
}
