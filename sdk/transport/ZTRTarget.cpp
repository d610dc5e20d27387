// Names of the backend targets.
#include "sdk/transport/ZTRTarget.h"

// Maps a target to its short name; unlisted values, kZTRTargetTest (999) among them, give
// "unknown".
std::string ZTRTargetName(ZTRTarget target) {
  switch (target) {
    case kZTRTargetCCT: return "zct";
    case kZTRTargetFLL: return "zll";
    case kZTRTargetCSH: return "csh";
    case kZTRTargetINT: return "int";
    default: return "unknown";
  }
}
