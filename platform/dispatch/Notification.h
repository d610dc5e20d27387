// A posted notification: name, sender and user info.
//
//   Notification n{"DidSaveAssetsNotification", this, {}, Value::Dictionary{{"count", 3}}};
#pragma once

#include <string>

#include "platform/foundation/Value.h"

struct Notification {
  std::string name;
  // The sender, compared by identity when observers filter by object; nullptr when none.
  const void* object = nullptr;
  // What the sender wants observers to read as the notification's object, if anything.
  Value objectValue;
  Value::Dictionary userInfo;
};
