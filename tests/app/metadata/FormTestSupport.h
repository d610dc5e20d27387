// A form editor on screen for tests: a sandbox with the schema store, a virtual clock, a window
// holding the form in a navigation controller, and recorders for the screens the form opens.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/metadata/form/FMFormField.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/form/FMTextFieldCell.h"
#include "app/metadata/form/FormCollaborators.h"
#include "app/metadata/store/DataManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIWindow.h"

namespace formtest {

namespace fs = std::filesystem;

// One call of the operation performer that SetUp installs, kept for the test to inspect. The
// recorder fills it by position, so the fields must stay in the order of the lambda's arguments.
// Its shared pointers keep the assets and the view controller alive until the fixture is
// destroyed.
struct PerformedOperation {
  std::vector<std::shared_ptr<PHAsset>> assets;
  int64_t saveType = -1;
  std::shared_ptr<UIViewController> viewController;
  std::optional<Date> date;
  std::shared_ptr<MetadataObject> object;
  std::string description;
};

// SetUp resets process-wide state and installs the recorders; a test then calls show or
// presentModally, which set form_, before it uses the lookup helpers, since those dereference
// form_.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("form-editor-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers have to go first: copy_file throws when its target already exists.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle" / "Model.momd");
    // Without CORV_SOURCE_DIR the model is looked for under the current directory; if it isn't
    // there, copy_file throws and the test fails in SetUp.
    const char* source = std::getenv("CORV_SOURCE_DIR");
    fs::copy_file(fs::path(source ? source : ".") / "resources" / "Model.momd" / "Model.mom",
                  root_ / "bundle" / "Model.momd" / "Model.mom");
    Bundle::setMainBundlePath((root_ / "bundle").string());
    Sandbox::setHome((root_ / "home").string());
    DataManager::tearDown();
    UIKitDriver::resetPlatform();
    FormCollaborators::reset();
    // The resets come before the recorders are installed, so they can't undo them. Both lambdas
    // capture this, which is why TearDown resets the collaborators while the fixture still exists.
    FormCollaborators::setOperationPerformer(
        [this](const std::vector<std::shared_ptr<PHAsset>>& assets, int64_t saveType,
               const std::shared_ptr<UIViewController>& vc, std::optional<Date> date,
               const std::shared_ptr<MetadataObject>& object, const std::string& description) {
          operations_.push_back({assets, saveType, vc, date, object, description});
        });
    FormCollaborators::setPlacePickerMaker(
        [this](const FormPlacePickerRequest& request, const std::shared_ptr<FMFormViewController>&) {
          placeRequests_.push_back(request);
          // The form gets a plain screen as its picker; a test looks at the recorded request
          // instead.
          return std::make_shared<UIViewController>();
        });
  }

  void TearDown() override {
    // The screens are released and the driver settled while the collaborators, store and folder
    // still exist, so work set off by closing them doesn't run against a removed sandbox.
    if (window_) window_->setRootViewController(nullptr);
    window_.reset();
    navigation_.reset();
    driver_.settle();
    FormCollaborators::reset();
    DataManager::tearDown();
    Bundle::setMainBundlePath("");
    Sandbox::setHome("");
    fs::remove_all(root_);
  }

  // Puts the form on screen inside a navigation controller, as its openers do.
  void show(const std::shared_ptr<FMFormViewController>& form) {
    form_ = form;
    navigation_ = std::make_shared<UINavigationController>(form);
    window_ = std::make_shared<UIWindow>();
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    driver_.settle();
  }

  // Presents the form in its own navigation controller over a plain screen, as the pager does;
  // returns the presenting screen.
  std::shared_ptr<UIViewController> presentModally(const std::shared_ptr<FMFormViewController>& form) {
    auto presenter = std::make_shared<UIViewController>();
    window_ = std::make_shared<UIWindow>();
    window_->setRootViewController(presenter);
    window_->makeKeyAndVisible();
    form_ = form;
    navigation_ = std::make_shared<UINavigationController>(form);
    // The window's root is the presenter here, not the navigation controller, so the form can be
    // dismissed back to it.
    presenter->presentViewController(navigation_, true);
    driver_.settle();
    return presenter;
  }

  std::shared_ptr<UITableView> table() const { return form_->tableView(); }

  // The section titles and, per section, each row's field type or "picker".
  std::vector<std::string> titles() const { return form_->sectionTitles(); }
  // Buttons, field type 13, are listed as "[button]" in place of their placeholder.
  std::vector<std::string> placeholders(long section) const {
    std::vector<std::string> out;
    for (const auto& field : form_->cellConfig().at(section))
      out.push_back(field->fieldType() == 13 ? "[button]" : field->placeholder());
    return out;
  }
  // Gives the first match when titles repeat, and -1 when there is none.
  long sectionNamed(const std::string& title) const {
    const auto& all = form_->sectionTitles();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == title) return static_cast<long>(i);
    return -1;
  }
  // The index counts configured fields, whereas tapRow wants the table's row, so the two differ
  // below an open picker row.
  long rowNamed(long section, const std::string& placeholder) const {
    const auto& fields = form_->cellConfig().at(section);
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i]->placeholder() == placeholder) return static_cast<long>(i);
    return -1;
  }
  // Null when the cell is of another kind. The pointer is borrowed from the form and is good only
  // while the form keeps that cell.
  FMTextFieldCell* textCell(long section, long row) const {
    return dynamic_cast<FMTextFieldCell*>(form_->sections().at(section).at(row).get());
  }
  FMTextFieldCell* textCell(const std::string& title, const std::string& placeholder) const {
    long s = sectionNamed(title);
    return textCell(s, rowNamed(s, placeholder));
  }
  // Taps a row as the user would (table row index, the picker row counted).
  void tapRow(long section, long row) { driver_.pickRow(table().get(), NSIndexPath(section, row)); }

  // Fetches afresh on each call, so the list reflects the store; null means no list or no object
  // of that name.
  static std::shared_ptr<MetadataObject> storedSchema(const std::string& name) {
    DataManager::fetchSchemaObjects();
    if (!DataManager::storedSchemaObjects()) return nullptr;
    for (const auto& object : *DataManager::storedSchemaObjects())
      if (object->schema_name() == name) return object;
    return nullptr;
  }
  static void storeSchema(const std::string& name) {
    auto object = std::dynamic_pointer_cast<MetadataObject>(
        NSEntityDescription::insertNewObjectForEntityForName("MetadataObject", DataManager::managedObjectContext()));
    object->setValue(name, "schema_name");
    // A failed ASSERT leaves this helper only; the calling test is marked failed but runs on.
    ASSERT_TRUE(DataManager::saveContext());
  }

  fs::path root_;
  // Declared before driver_, which takes its address, and so destroyed after it.
  VirtualClock clock_;
  UIKitDriver driver_{&clock_};
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UINavigationController> navigation_;
  std::shared_ptr<FMFormViewController> form_;
  std::vector<PerformedOperation> operations_;
  std::vector<FormPlacePickerRequest> placeRequests_;
};

}  // namespace formtest
