// The libraries the application carries, in the order their classes are loaded.
#include "app/LoadList.h"

#include <vector>

#include "platform/runtime/ClassRegistry.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/crash/component/ZDRRodovadiruz.h"
#include "sdk/measurement/assembly/ZIDMeasurementAssembly.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/connector/DEDIrerezevaConnector.h"
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"
#include "sdk/transport/ZTRLifecycle.h"

void corvantisLoadClasses() {
  static const std::vector<ClassRegistry::Loader> kLoadList = {
      &ZTRTransportLoad,        // event transport and app sessions
      &ZUVOdazeruveruro::load,  // installations
      &ZDRRodovadiruz::load,    // crash reporting
      &DEDIrerezeva::load,      // public analytics interface
      &DEDIrerezevaConnector::load,
      &ZIDScreenViewReporterLoad,   // screen-view hooks around the controllers' appearance
      &ZIDMeasurementAssemblyLoad,  // the measurement engine and its reporters behind the facade
  };
  ClassRegistry::shared().load(kLoadList);
}
