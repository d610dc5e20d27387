// What a scripted user waits for besides a still screen: the application's work in progress.
#pragma once

class UIKitDriver;

class SessionActivity {
 public:
  // Whether a save job runs (its progress shows, or its copies and notifications are still on
  // their way), or the photo library is saving a change or telling its observers of one.
  static bool isBusy(const UIKitDriver& driver);
};
