// What the field chooser tells its opener when the user is done.
#pragma once

class SelectItemTableViewControllerDelegate {
 public:
  virtual ~SelectItemTableViewControllerDelegate() = default;
  // Optional: the chooser's Done was pressed (the flags of the object have already changed).
  virtual void itemsWereSelected() {}
};
