// A stand-in for an object that a change request creates, usable before the change is saved.
#pragma once

#include "platform/photos/PHObject.h"

class PHObjectPlaceholder : public PHObject {
 public:
  using PHObject::PHObject;
};
