// Timed media assets: nothing out of line yet; the file anchors the classes in the library.
#include "platform/avfoundation/AVAsset.h"
