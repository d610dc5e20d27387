// A rectangle that takes part in layout without being a view (safe area, margins).
#pragma once

#include <string>

#include "platform/uikit/UILayoutItem.h"

class UILayoutGuide : public UILayoutItem {
 public:
  UILayoutGuide() = default;

  // Unretained: the view that owns the guide.
  UIView* owningView() const { return owningView_; }
  void setOwningView(UIView* view) { owningView_ = view; }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }
  // The frame in the owning view's coordinates; system guides compute it from the view.
  CGRect layoutFrame() const;
  void setLayoutFrame(CGRect frame) { frame_ = frame; }
  // System guides: 1 safe area, 2 layout margins, 0 a free guide.
  int systemKind() const { return kind_; }
  void setSystemKind(int kind) { kind_ = kind; }

  UIView* layoutOwnerView() const override { return owningView_; }
  CGRect layoutItemFrame() const override { return layoutFrame(); }
  std::string layoutItemName() const override;

 private:
  UIView* owningView_ = nullptr;
  std::string identifier_;
  CGRect frame_;
  int kind_ = 0;
};
