// A throw-away application for tests: a sandbox home, a main bundle folder with its Info.plist
// and default device settings; everything is restored when it goes. Each change to the bundle or
// the home stands for another installation, so the process's App Store answer is worked out anew.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Value.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "tests/support/TemporarySandbox.h"

class TestAppBundle {
 public:
  explicit TestAppBundle(const Value::Dictionary& info = {}, const std::string& folderName = "Corvantis.app") {
    DeviceSettings::resetToDefaults();
    ZUTAppEnvironmentUtil::setLoadedImagesProvider(nullptr);
    path_ = sandbox_.path() + "/Bundle/" + folderName;
    std::filesystem::create_directories(path_);
    setInfo(info);
  }
  ~TestAppBundle() {
    Bundle::setMainBundlePath("");
    DeviceSettings::resetToDefaults();
    ZUTAppEnvironmentUtil::setLoadedImagesProvider(nullptr);
  }

  const std::string& path() const { return path_; }
  const std::string& home() const { return sandbox_.path(); }

  void setInfo(const Value::Dictionary& info) {
    auto data = PropertyListSerialization::dataWithPropertyList(Value(info), PropertyListFormat::XML);
    std::ofstream(path_ + "/Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    Bundle::setMainBundlePath(path_);
    ZUTAppEnvironmentUtil::resetCachedValues();
  }
  // Makes a file (or, with a trailing "/", a folder) in the bundle.
  void addEntry(const std::string& name) { addEntryAt(path_ + "/" + name); }
  // The same in the sandbox home (the application's container).
  void addHomeEntry(const std::string& name) { addEntryAt(sandbox_.path() + "/" + name); }

 private:
  static void addEntryAt(const std::string& full) {
    ZUTAppEnvironmentUtil::resetCachedValues();
    if (full.back() == '/') {
      std::filesystem::create_directories(full);
      return;
    }
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full) << "x";
  }

  TemporarySandbox sandbox_;
  std::string path_;
};
