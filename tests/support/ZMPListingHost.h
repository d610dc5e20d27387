// An editing host that runs a program of a listing (ZMPProgramText) the way the engine runs a
// configuration's program: the host modules registered (settings and app metadata answer fixed
// values, log lines go to the monitor), the listing's setup statements run as events of their
// own, then its event body as an edit callback on every event handed to it.
#pragma once

#include <memory>

#include "sdk/measurement/script/host/ZMPEventEditing.h"
#include "tests/support/ZMPProgramText.h"

class ZMPListingHost {
 public:
  explicit ZMPListingHost(const ZMPProgramText::Listing& listing);
  // One event through the callbacks; the error of the run, if any, or the error that kept the
  // event body from becoming a callback.
  Error handleEvent();
  ZMPEventEditing& editing() { return *editing_; }
  ZMPRuntime& runtime() { return *editing_->runtime(); }

 private:
  std::shared_ptr<ZMPEventEditing> editing_;
  Error loadError_;
};
