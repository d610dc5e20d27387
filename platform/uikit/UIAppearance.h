// Appearance proxies: values set for a view class, optionally only inside a container class,
// that views of that class take when they enter a window (unless set on the view itself).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>

class UIColor;
class UIView;

class UIAppearance {
 public:
  using ContainerTest = std::function<bool(const UIView*)>;

  // The proxy colour for a view class (inside instances of Container when given).
  template <class View, class Container>
  static void setColorWhenContainedIn(const std::string& key, std::shared_ptr<UIColor> color) {
    setColor(
        typeid(View), typeid(Container), [](const UIView* v) { return dynamic_cast<const Container*>(v) != nullptr; },
        key, std::move(color));
  }
  template <class View, class Container> static std::shared_ptr<UIColor> colorWhenContainedIn(const std::string& key) {
    return color(typeid(View), typeid(Container), key);
  }
  template <class View> static void setColorForClass(const std::string& key, std::shared_ptr<UIColor> c) {
    setColor(typeid(View), typeid(void), nullptr, key, std::move(c));
  }

  static void setColor(std::type_index view, std::type_index container, ContainerTest test, const std::string& key,
                       std::shared_ptr<UIColor> color);
  static std::shared_ptr<UIColor> color(std::type_index view, std::type_index container, const std::string& key);
  // The proxy value that applies to this view: a container rule whose container is an ancestor
  // (innermost rule first), else the class-wide rule.
  static std::shared_ptr<UIColor> colorForView(const UIView* view, std::type_index viewType, const std::string& key);
  static void reset();
};
