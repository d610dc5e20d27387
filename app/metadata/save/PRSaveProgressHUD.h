// The save job's progress overlay on screen: a spinner HUD with a label over the presenting
// view. Calls made on the main thread act at once; calls from the job's thread are queued on the
// main queue, so a show made on the main thread always lands before a later hide.
//
//   MetadataActionManager::setProgressHUDMaker(&PRSaveProgressHUD::make);
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/metadata/save/SaveProgressHUD.h"

class PRProgressHUD;
class UIView;

class PRSaveProgressHUD : public SaveProgressHUD, public std::enable_shared_from_this<PRSaveProgressHUD> {
 public:
  // The host is held weakly: a host gone before the show shows nothing.
  PRSaveProgressHUD(std::weak_ptr<UIView> host, std::string labelText)
      : host_(std::move(host)), labelText_(std::move(labelText)) {}
  // The maker the action manager asks for an overlay over a view with a label text.
  static std::shared_ptr<SaveProgressHUD> make(const std::shared_ptr<UIView>& view, const std::string& labelText);

  void show() override;
  void setProgress(double fraction) override;
  void hide() override;

  // The HUD on screen once the show has run.
  std::shared_ptr<PRProgressHUD> hud() const;

 private:
  void onMain(std::function<void(PRSaveProgressHUD&)> work);

  std::weak_ptr<UIView> host_;
  std::string labelText_;
  mutable std::mutex mutex_;
  std::shared_ptr<PRProgressHUD> hud_;
};
