// A fresh SDK registry for each test: a throw-away application bundle (with or without an options
// list), debug logging captured, no registrants, and small fake libraries registered the way SDK
// libraries register at class load.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponent.h"
#include "sdk/core/app/ZDRComponentContainer.h"
#include "sdk/core/app/ZDRComponentType.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"

inline constexpr const char* kTestAppID = "1:123456789012:ios:0123456789abcdef";
inline constexpr const char* kTestBundleID = "com.example.app";

// Fake protocols served by fake libraries.
class FakeServiceProtocol {
 public:
  virtual ~FakeServiceProtocol() = default;
  virtual const std::string& label() const = 0;
};

class FakeService : public ZDRComponentInstance, public FakeServiceProtocol {
 public:
  explicit FakeService(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = std::make_unique<TestAppBundle>(Value::Dictionary{{"CFBundleIdentifier", kTestBundleID}});
    resetRegistry();
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
    ZDRSetLoggerLevel(ZDRLoggerLevelDebug);
    capture_ = std::make_unique<SystemLog::Capture>();
  }
  void TearDown() override {
    resetRegistry();
    // A fake measurement facade must not outlive the test.
    ClassRegistry::shared().registerClass({.name = kZDRAnalyticsClassName});
    MethodTable::shared().setImplementation<ZDRApp::AnalyticsStart>(kZDRAnalyticsClassName, kZDRAnalyticsStartSelector,
                                                                    true, {});
    capture_.reset();
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
    bundle_.reset();
  }
  static void resetRegistry() {
    ZDRApp::resetForTesting();
    ZDRComponentContainer::resetRegistrantsForTesting();
    ZDROptions::resetDefaultOptions();
  }

  // Writes a file into the application bundle.
  void writeBundleFile(const std::string& name, const Value& plist) {
    auto data = PropertyListSerialization::dataWithPropertyList(plist, PropertyListFormat::XML);
    writeBundleBytes(name, std::string(data->begin(), data->end()));
  }
  void writeBundleBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(bundle_->path() + "/" + name, std::ios::binary) << bytes;
  }
  void writeServiceInfo(const Value::Dictionary& dictionary) {
    writeBundleFile("ZoderiService-Info.plist", dictionary);
  }
  // Info.plist of the application, always with its bundle identifier.
  void setInfo(Value::Dictionary info) {
    info.set("CFBundleIdentifier", kTestBundleID);
    bundle_->setInfo(info);
  }

  static std::shared_ptr<ZDROptions> testOptions(const std::string& appID = kTestAppID) {
    auto options = ZDROptions::initWithZoderiAppID(appID, "123456789012");
    options->setAPIKey("test-api-key");
    return options;
  }

  // Registers a library class whose components are made by the given function.
  static const RuntimeClass* registerFakeLibrary(const std::string& className, const std::string& libraryName,
                                                 std::function<ZDRLibrary::ComponentsToRegister> components,
                                                 std::function<ZDRLibrary::ConfigureWithApp> configure = {}) {
    const RuntimeClass* cls = ZDRLibrary::registerLibraryClass(ClassRegistry::shared(), className,
                                                               std::move(components), std::move(configure));
    ZDRApp::registerInternalLibrary(cls, libraryName);
    return cls;
  }

  // A component that makes a FakeService labelled "<label>@<app name>" and records each creation.
  std::shared_ptr<ZDRComponent> recordingComponent(const std::string& label, int64_t timing, bool cacheable = true) {
    return ZDRComponent::componentWithProtocol(
        ZDRProtocol::of<FakeServiceProtocol>(label), timing, {},
        [this, label, cacheable](ZDRComponentContainer& container, bool* isCacheable) {
          std::string text = label + "@" + container.app()->name();
          created_.push_back(text);
          *isCacheable = cacheable;
          return std::make_shared<FakeService>(text);
        });
  }

  std::vector<std::string> lines() {
    ZUTLoggerFlush();
    return capture_->lines();
  }
  bool logged(const std::string& fragment) {
    ZUTLoggerFlush();
    return capture_->contains(fragment);
  }

  std::unique_ptr<TestAppBundle> bundle_;
  std::unique_ptr<SystemLog::Capture> capture_;
  std::vector<std::string> created_;
};

// Runs body and returns the reason of the Exception it raised under name; "" when none was raised.
template <class Body> std::string raisedReason(Body&& body, const std::string& name = kZDRCoreExceptionName) {
  try {
    body();
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), name);
    return exception.reason();
  }
  return "";
}
