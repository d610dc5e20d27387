// The action sheet and the start of a confirmed save job under the progress overlay.
#include "app/metadata/actions/MetadataActionManager.h"

#include <mutex>

#include "app/metadata/actions/ConfirmationViewController.h"
#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/save/Operations.h"
#include "app/metadata/save/PRSaveProgressHUD.h"
#include "app/metadata/save/SaveAssetsOperationParams.h"
#include "app/metadata/save/SaveProgressHUD.h"
#include "app/metadata/store/DataManager.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

std::mutex& makerMutex() {
  static std::mutex mutex;
  return mutex;
}

MetadataActionManager::ProgressHUDMaker& installedMaker() {
  static MetadataActionManager::ProgressHUDMaker maker = &PRSaveProgressHUD::make;
  return maker;
}

// Stands for the overlay from the moment the job starts: the job may report progress from its
// thread before the main queue has made and shown the real overlay, so the relay guards the hand-over.
class ProgressRelay : public SaveProgressHUD {
 public:
  void attach(std::shared_ptr<SaveProgressHUD> hud) {
    std::lock_guard<std::mutex> lock(mutex_);
    hud_ = std::move(hud);
  }
  std::shared_ptr<SaveProgressHUD> attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hud_;
  }
  void setProgress(double fraction) override {
    if (auto hud = attached()) hud->setProgress(fraction);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<SaveProgressHUD> hud_;
};

// Tells the user which photos and videos the job did not save, and why, over whatever is on
// screen in the presenter's window (an edit form has closed by the time the job ends).
void showSkipped(const std::vector<Operations::Skipped>& skipped, const std::weak_ptr<UIViewController>& presenter) {
  auto vc = presenter.lock();
  if (skipped.empty() || !vc) return;
  UIWindow* window = vc->isViewLoaded() ? vc->view()->window() : nullptr;
  std::shared_ptr<UIViewController> host = window && window->rootViewController() ? window->rootViewController() : vc;
  std::string message;
  for (const auto& item : skipped) message += (message.empty() ? "" : "\n") + item.name + ": " + item.reason;
  auto alert = UIAlertController::alertControllerWithTitle(PKAssetsPickerLocalizedString("Not saved"), message,
                                                           UIAlertControllerStyleAlert);
  alert->addAction(
      UIAlertAction::actionWithTitle(PKAssetsPickerLocalizedString("OK"), UIAlertActionStyleDefault, nullptr));
  host->presentViewController(alert, true);
}

}  // namespace

void MetadataActionManager::setProgressHUDMaker(ProgressHUDMaker maker) {
  std::lock_guard<std::mutex> lock(makerMutex());
  installedMaker() = maker ? std::move(maker) : ProgressHUDMaker(&PRSaveProgressHUD::make);
}

void MetadataActionManager::presentActionForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                   const std::shared_ptr<UIViewController>& viewController,
                                                   const std::shared_ptr<UIBarButtonItem>& barButtonItem) {
  auto sheet = UIAlertController::alertControllerWithTitle(PKAssetsPickerLocalizedString("Select metadata action:"), "",
                                                           UIAlertControllerStyleActionSheet);
  // The manager keeps no state, so a handler runs the next step on a manager of its own. The sheet
  // is owned by the presenter: its handlers hold the presenter weakly, so no cycle outlives a sheet
  // that is never answered.
  std::weak_ptr<UIViewController> presenter = viewController;
  auto perform = [assets, presenter](int64_t saveType, std::optional<Date> date, std::shared_ptr<MetadataObject> schema,
                                     const std::string& description) {
    if (auto vc = presenter.lock()) {
      MetadataActionManager().validateAndPerformOperationForAssets(assets, saveType, vc, date, std::move(schema),
                                                                   description);
    }
  };

  DataManager::fetchSchemaObjects();
  if (const auto& schemas = DataManager::storedSchemaObjects()) {
    for (const auto& schema : *schemas) {
      if (!schema) continue;
      std::string name = schema->schema_name();
      sheet->addAction(
          UIAlertAction::actionWithTitle(name, UIAlertActionStyleDefault, [perform, schema, name](UIAlertAction&) {
            perform(0, std::nullopt, schema,
                    formatText(PKAssetsPickerLocalizedString("Applying metadata schema: %@"), {name}));
          }));
    }
  }

  auto defaults = UserDefaults::standardUserDefaults();
  if (defaults->boolForKey("ShowSetDateNowOption")) {
    sheet->addAction(UIAlertAction::actionWithTitle(
        PKAssetsPickerLocalizedString("set date now"), UIAlertActionStyleDefault, [perform](UIAlertAction&) {
          // The time of the tap, not of the confirmation.
          perform(0, Date::now(), nullptr, PKAssetsPickerLocalizedString("Setting date to now"));
        }));
  }
  if (defaults->boolForKey("ShowRemoveLocationOption")) {
    sheet->addAction(UIAlertAction::actionWithTitle(
        PKAssetsPickerLocalizedString("remove GPS metadata"), UIAlertActionStyleDefault, [perform](UIAlertAction&) {
          perform(1, std::nullopt, nullptr, PKAssetsPickerLocalizedString("Removing GPS metadata"));
        }));
  }
  if (defaults->boolForKey("ShowRemoveAllMetadataOption")) {
    sheet->addAction(UIAlertAction::actionWithTitle(
        PKAssetsPickerLocalizedString("clear all metadata"), UIAlertActionStyleDestructive, [perform](UIAlertAction&) {
          perform(0, std::nullopt, nullptr, PKAssetsPickerLocalizedString("Removing all metadata"));
        }));
  }
  sheet->addAction(
      UIAlertAction::actionWithTitle(PKAssetsPickerLocalizedString("Cancel"), UIAlertActionStyleCancel, nullptr));

  if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad) {
    sheet->setModalPresentationStyle(UIModalPresentationPopover);
    if (auto* popover = sheet->popoverPresentationController()) {
      popover->setBarButtonItem(barButtonItem);
      // A popover without an anchor cannot be shown on an iPad; without an item it points at the
      // middle of the presenting view instead.
      if (!barButtonItem && viewController) {
        auto view = viewController->view();
        CGRect bounds = view->bounds();
        popover->setSourceView(view);
        popover->setSourceRect(CGRectMake(CGRectGetMidX(bounds), CGRectGetMidY(bounds), 0, 0));
      }
    }
  }
  if (viewController) viewController->presentViewController(sheet, true);
}

void MetadataActionManager::validateAndPerformOperationForAssets(
    const std::vector<std::shared_ptr<PHAsset>>& assets, int64_t saveType,
    const std::shared_ptr<UIViewController>& viewController, std::optional<Date> date,
    std::shared_ptr<MetadataObject> metadataObj, const std::string& description) {
  auto params = std::make_shared<SaveAssetsOperationParams>();
  params->setAssets(assets);
  params->setSaveType(saveType);
  params->setView(viewController ? viewController->view() : nullptr);
  params->setDate(date);

  auto confirmation = std::make_shared<ConfirmationViewController>();
  confirmation->setOverwriteSettingIsOn(!UserDefaults::standardUserDefaults()->boolForKey("CopyAsset"));
  confirmation->setEditDescription(description);
  confirmation->setAssets(assets);
  std::weak_ptr<UIViewController> presenter = viewController;
  confirmation->setOnConfirmation([params, metadataObj, presenter](bool overwrite) {
    // The choice applies to this job only; the stored setting stays as it is.
    params->setCopyAll(!overwrite);
    // The job reads a copy of the schema taken now, on the main thread, as the user confirms.
    params->setMetadataObject(metadataObj);
    auto relay = std::make_shared<ProgressRelay>();
    params->setHud(relay);

    ProgressHUDMaker maker;
    {
      std::lock_guard<std::mutex> lock(makerMutex());
      maker = installedMaker();
    }
    auto view = params->view();
    // Queued before the job can end, so the overlay always shows before it hides.
    DispatchQueue::main()->async([relay, maker, view] {
      auto hud = maker ? maker(view, PKAssetsPickerLocalizedString("Processing")) : nullptr;
      if (!hud) return;
      relay->attach(hud);
      hud->show();
    });
    auto operations = std::make_shared<Operations>();
    std::weak_ptr<Operations> job = operations;  // alive while it calls its completion
    operations->saveAssetsWithParams(params, [relay, job, presenter] {
      auto running = job.lock();
      std::vector<Operations::Skipped> skipped =
          running ? running->skippedAssets() : std::vector<Operations::Skipped>();
      DispatchQueue::main()->async([relay, skipped, presenter] {
        if (auto hud = relay->attached()) hud->hide();
        showSkipped(skipped, presenter);
      });
    });
  });
  if (viewController) viewController->presentViewController(confirmation, true);
}
