// Hands the save job's show, progress and hide to the progress HUD on the main thread.
#include "app/metadata/save/PRSaveProgressHUD.h"

#include "app/ui/hud/PRProgressHUD.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/uikit/UILabel.h"

// Wraps each overlay call in a closure that onMain runs at once or queues, so the HUD is touched
// on the main thread only. A show stores the HUD it made; progress and hide act on that stored HUD
// and do nothing before it exists.
std::shared_ptr<SaveProgressHUD> PRSaveProgressHUD::make(const std::shared_ptr<UIView>& view,
                                                         const std::string& labelText) {
  return std::make_shared<PRSaveProgressHUD>(view, labelText);
}

void PRSaveProgressHUD::onMain(std::function<void(PRSaveProgressHUD&)> work) {
  if (RunLoop::isMainThread()) {
    work(*this);
    return;
  }
  // The queued closure holds a strong reference, so the object outlives the wait; shared_from_this
  // needs an owning shared_ptr, as make gives.
  auto self = shared_from_this();
  DispatchQueue::main()->async([self, work = std::move(work)] { work(*self); });
}

void PRSaveProgressHUD::show() {
  onMain([](PRSaveProgressHUD& self) {
    auto host = self.host_.lock();
    // The HUD stays stored after a hide, so one object shows at most one.
    if (!host || self.hud()) return;
    auto hud = PRProgressHUD::showHUDAddedTo(host.get(), true);
    hud->setMode(PRProgressHUDModeIndeterminate);
    hud->label()->setText(self.labelText_);
    // Locked only now, because hud() above takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.hud_ = hud;
  });
}

void PRSaveProgressHUD::setProgress(double fraction) {
  onMain([fraction](PRSaveProgressHUD& self) {
    if (auto hud = self.hud()) hud->setProgress(static_cast<float>(fraction));
  });
}

void PRSaveProgressHUD::hide() {
  onMain([](PRSaveProgressHUD& self) {
    if (auto hud = self.hud()) hud->hideAnimated(true);
  });
}

std::shared_ptr<PRProgressHUD> PRSaveProgressHUD::hud() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hud_;
}
