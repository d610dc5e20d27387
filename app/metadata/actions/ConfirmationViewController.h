// The card that asks the user to confirm an edit and to choose between overwriting and copying.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.h"

class PHAsset;
class UILabel;
class UISwitch;
class UIButton;
class UIView;

// Make it with std::make_shared (its buttons and switch target it weakly), set the four inputs,
// then present it. Only Confirm reports, with the switch state (YES = overwrite).
class ConfirmationViewController : public UIViewController {
 public:
  ConfirmationViewController();

  bool overwriteSettingIsOn() const { return overwriteSettingIsOn_; }
  void setOverwriteSettingIsOn(bool on) { overwriteSettingIsOn_ = on; }
  const std::string& editDescription() const { return editDescription_; }
  void setEditDescription(std::string description) { editDescription_ = std::move(description); }
  const std::vector<std::shared_ptr<PHAsset>>& assets() const { return assets_; }
  void setAssets(std::vector<std::shared_ptr<PHAsset>> assets) { assets_ = std::move(assets); }
  const std::function<void(bool)>& onConfirmation() const { return onConfirmation_; }
  void setOnConfirmation(std::function<void(bool)> block) { onConfirmation_ = std::move(block); }

  const std::shared_ptr<UIView>& bgView() const { return bgView_; }
  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<UILabel>& bulletsLabel() const { return bulletsLabel_; }
  const std::shared_ptr<UILabel>& overwriteSwitchLabel() const { return overwriteSwitchLabel_; }
  const std::shared_ptr<UISwitch>& overwriteSwitch() const { return overwriteSwitch_; }
  const std::shared_ptr<UIView>& dividerBelowAction() const { return dividerBelowAction_; }
  const std::shared_ptr<UIView>& dividerBelowSwitch() const { return dividerBelowSwitch_; }

  void viewDidLoad() override;

  // Each ends the dialog; only the first of them counts.
  void cancel();
  void confirm();
  void resetBulletsMessage();

  size_t numPhotos() const;
  size_t numVideos() const;
  bool containsLivePhotos() const;
  // Whether a copy of the videos keeps a kind other than QuickTime (see the card's video line).
  bool videosKeepTheirFormat() const;
  static std::string numPhotosString(size_t count);
  static std::string numVideosString(size_t count);
  std::string editingCountString() const;

 private:
  void setupUI();
  void setupBgView();
  void addTitle();
  void addBullets();
  void addDividerBelowAction();
  void addOverwriteSwitch();
  void addDividerBelowSwitch();
  void addButtons();

  bool overwriteSettingIsOn_ = false;
  bool answered_ = false;  // Cancel or Confirm was pressed: the card only fades out from then on
  std::string editDescription_;
  std::vector<std::shared_ptr<PHAsset>> assets_;
  std::function<void(bool)> onConfirmation_;

  std::shared_ptr<UIView> bgView_;
  std::shared_ptr<UILabel> titleLabel_, bulletsLabel_, overwriteSwitchLabel_;
  std::shared_ptr<UISwitch> overwriteSwitch_;
  std::shared_ptr<UIView> dividerBelowAction_, dividerBelowSwitch_;
};
