// The engine's bundle sequencing state lives with the model's application helpers; this path is
// kept for the engine files that include it here.
#pragma once

#include "sdk/measurement/model/app/ZIDAppMetadata.h"
