// Storyboards by name with controllers registered by identifier, and segues between controllers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

// Holds controller factories by identifier inside a named storyboard, and describes a transition
// as an identifier with the two controllers it joins. Factories have to be registered before a
// controller is instantiated by identifier, because the lookup creates nothing by itself. A segue
// only carries its data; the transition itself is left to subclasses.
class UIViewController;

class UIStoryboard {
 public:
  using Factory = std::function<std::shared_ptr<UIViewController>()>;
  explicit UIStoryboard(std::string name) : name_(std::move(name)) {}
  static std::shared_ptr<UIStoryboard> storyboardWithName(const std::string& name);
  const std::string& name() const { return name_; }
  // Registering an identifier a second time replaces the earlier factory.
  void registerViewController(const std::string& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
  }
  // Raises NSInvalidArgumentException for an identifier the storyboard does not hold.
  std::shared_ptr<UIViewController> instantiateViewControllerWithIdentifier(const std::string& identifier) const;

 private:
  std::string name_;
  std::map<std::string, Factory> factories_;
};

class UIStoryboardSegue {
 public:
  UIStoryboardSegue(std::string identifier, std::shared_ptr<UIViewController> source,
                    std::shared_ptr<UIViewController> destination)
      : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)) {}
  virtual ~UIStoryboardSegue() = default;
  const std::string& identifier() const { return identifier_; }
  const std::shared_ptr<UIViewController>& sourceViewController() const { return source_; }
  const std::shared_ptr<UIViewController>& destinationViewController() const { return destination_; }
  // Does nothing in the base class; a subclass overrides it to show the destination.
  virtual void perform() {}

 private:
  std::string identifier_;
  // Shared ownership keeps both controllers alive for as long as the segue exists.
  std::shared_ptr<UIViewController> source_, destination_;
};
