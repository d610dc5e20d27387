// The root of every object a component hands out: what the container stores and callers cast to
// the protocol they asked for.
#pragma once

class ZDRComponentInstance {
 public:
  virtual ~ZDRComponentInstance() = default;
};
