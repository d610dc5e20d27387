// The crash reporter's shared dependencies, made once by the component and handed to the managers.
#pragma once

#include <memory>
#include <string>

// Holds the objects that the crash reporter's managers have in common, so that they are set up
// once and passed round together. Ownership is shared: whoever copies one of the pointers keeps
// its target alive. The order of the members matters, because the constructor reads some sources
// while it sets up others.
class DEDIrerezevaInterop;
class DispatchQueue;
class OperationQueue;
class RAVAZIRodozuvez;
class RDZApplicationIdentifierModel;
class RDZContextManager;
class RDZDataCollectionArbiter;
class RDZExecutionIdentifierModel;
class RDZFileManager;
class RDZInstallIdentifierModel;
class RDZOnDemandModel;
class RDZSettings;
class ZUVOdazeruveruroInstanceProvider;

inline constexpr const char* kRDZStartupQueueLabel = "com.zoderi.zodevozo.rodovadiruz.startup";

class RDZManagerData {
 public:
  RDZManagerData(std::string zoderiAppID, std::shared_ptr<RAVAZIRodozuvez> zoderiTransport,
                 std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations,
                 std::shared_ptr<DEDIrerezevaInterop> analytics, std::shared_ptr<RDZFileManager> fileManager,
                 std::shared_ptr<RDZDataCollectionArbiter> dataArbiter, std::shared_ptr<RDZSettings> settings,
                 std::shared_ptr<RDZOnDemandModel> onDemandModel);

  std::string zoderiAppID;
  std::shared_ptr<RAVAZIRodozuvez> zoderiTransport;
  std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations;
  std::shared_ptr<DEDIrerezevaInterop> analytics;
  std::shared_ptr<RDZFileManager> fileManager;
  std::shared_ptr<RDZDataCollectionArbiter> dataArbiter;
  // Declared before settings: the constructor takes this model from the settings argument before
  // moving that argument into its member.
  std::shared_ptr<RDZApplicationIdentifierModel> appIDModel;
  // Built from the installations member, which must therefore come earlier.
  std::shared_ptr<RDZInstallIdentifierModel> installIDModel;
  std::shared_ptr<RDZExecutionIdentifierModel> executionIDModel;
  std::shared_ptr<RDZOnDemandModel> onDemandModel;
  std::shared_ptr<RDZSettings> settings;
  std::shared_ptr<RDZContextManager> contextManager;
  std::shared_ptr<OperationQueue> operationQueue;
  // The serial queue that operationQueue runs on.
  std::shared_ptr<DispatchQueue> dispatchQueue;
};
