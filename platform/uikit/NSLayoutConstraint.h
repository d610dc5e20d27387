// One linear layout relation between two items' attributes, installed on a common ancestor.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/NSLayoutAttribute.h"

class UILayoutItem;
class UIView;

class NSLayoutConstraint : public std::enable_shared_from_this<NSLayoutConstraint> {
 public:
  using List = std::vector<std::shared_ptr<NSLayoutConstraint>>;

  NSLayoutConstraint(UILayoutItem* firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation,
                     UILayoutItem* secondItem, NSLayoutAttribute secondAttribute, double multiplier, double constant);
  ~NSLayoutConstraint();

  static std::shared_ptr<NSLayoutConstraint> constraintWithItem(UILayoutItem* view1, NSLayoutAttribute attr1,
                                                                NSLayoutRelation relation, UILayoutItem* view2,
                                                                NSLayoutAttribute attr2, double multiplier, double c);
  static void activateConstraints(const List& constraints);
  static void deactivateConstraints(const List& constraints);
  // The visual format language for edges, gaps and sizes: "|-(>=margin)-[bezel]-(>=margin)-|",
  // "V:|-8-[a(44)]-[b(>=20@750)]|". Unknown names or bad syntax raise NSInvalidArgumentException.
  static List constraintsWithVisualFormat(const std::string& format, NSLayoutFormatOptions options,
                                          const std::map<std::string, double>& metrics,
                                          const std::map<std::string, UIView*>& views);

  // Null once the item is gone.
  UILayoutItem* firstItem() const;
  UILayoutItem* secondItem() const;
  NSLayoutAttribute firstAttribute() const { return firstAttribute_; }
  NSLayoutAttribute secondAttribute() const { return secondAttribute_; }
  NSLayoutRelation relation() const { return relation_; }
  double multiplier() const { return multiplier_; }
  double constant() const { return constant_; }
  void setConstant(double c);
  UILayoutPriority priority() const { return priority_; }
  // The platform refuses to move a required constraint to optional (and back) once installed.
  void setPriority(UILayoutPriority p);
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }
  bool shouldBeArchived() const { return false; }

  bool isActive() const { return installedOn_ != nullptr; }
  // Activating installs on the closest common ancestor of the items; raises
  // NSGenericException when the items share no ancestor.
  void setActive(bool active);
  // Unretained: the view holding this constraint while active.
  UIView* installedOn() const { return installedOn_; }
  // Whether the constraint relates the item (either side).
  bool involves(const UILayoutItem* item) const;
  std::string description() const;

 private:
  friend class UIView;
  std::weak_ptr<UILayoutItem*> first_, second_;
  NSLayoutAttribute firstAttribute_, secondAttribute_;
  NSLayoutRelation relation_;
  double multiplier_, constant_;
  UILayoutPriority priority_ = UILayoutPriorityRequired;
  std::string identifier_;
  UIView* installedOn_ = nullptr;
};
