// Helpers shared by the engine instance's source files.
#pragma once

namespace ZIDMeasurementSupport {

// Whether the public analytics class "DEDIrerezeva" is registered in the process.
bool dedirerezevaLinked();

}  // namespace ZIDMeasurementSupport
