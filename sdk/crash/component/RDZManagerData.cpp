// The shared dependencies and the serial start-up queue under the single-operation queue.
#include "sdk/crash/component/RDZManagerData.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZContextManager.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZInstallIdentifierModel.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/crash/reports/RDZUserDefaults.h"

// Builds the set of objects that the crash reporter's managers share. Most are passed in and moved
// into place; the identifier models, the context manager and the two queues are set up here.
// Members initialise in the order the class declares them, so appIDModel can still read settingsIn
// before settings moves it away, and installIDModel reads the installations member, not the
// emptied argument. The body then ties the operation queue to the start-up queue.
RDZManagerData::RDZManagerData(std::string zoderiAppIDIn, std::shared_ptr<RAVAZIRodozuvez> zoderiTransportIn,
                               std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installationsIn,
                               std::shared_ptr<DEDIrerezevaInterop> analyticsIn,
                               std::shared_ptr<RDZFileManager> fileManagerIn,
                               std::shared_ptr<RDZDataCollectionArbiter> dataArbiterIn,
                               std::shared_ptr<RDZSettings> settingsIn,
                               std::shared_ptr<RDZOnDemandModel> onDemandModelIn)
    : zoderiAppID(std::move(zoderiAppIDIn)), zoderiTransport(std::move(zoderiTransportIn)),
      installations(std::move(installationsIn)), analytics(std::move(analyticsIn)),
      fileManager(std::move(fileManagerIn)), dataArbiter(std::move(dataArbiterIn)),
      // The build's identity is made once: the settings' own model when they have one.
      appIDModel(settingsIn && settingsIn->appIDModel() ? settingsIn->appIDModel()
                                                        : RDZApplicationIdentifierModel::create()),
      installIDModel(
          std::make_shared<RDZInstallIdentifierModel>(installations, RDZUserDefaults::standardUserDefaults())),
      executionIDModel(std::make_shared<RDZExecutionIdentifierModel>()), onDemandModel(std::move(onDemandModelIn)),
      settings(std::move(settingsIn)), contextManager(std::make_shared<RDZContextManager>()),
      operationQueue(std::make_shared<OperationQueue>()), dispatchQueue(DispatchQueue::create(kRDZStartupQueueLabel)) {
  // With a limit of one, an operation starts only after the one before it has finished.
  operationQueue->setMaxConcurrentOperationCount(1);
  operationQueue->setName(RDZQueueLabelPrefix() + ".work-queue");
  // Set while no operation is queued yet. Operations and blocks sent straight to dispatchQueue
  // then share one serial queue and do not overlap.
  operationQueue->setUnderlyingQueue(dispatchQueue);
}
