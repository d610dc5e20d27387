// Scenes and their delegates (the platform's UIScene and UISceneDelegate), as far as opening URLs
// into a scene goes: a scene keeps its delegate, and connecting it posts the will-connect
// notification with the scene as object.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/foundation/Value.h"

class UIScene;

inline constexpr const char* kUISceneOpenURLContextsSelector = "scene:openURLContexts:";

// One URL opened into a scene.
class UIOpenURLContext {
 public:
  explicit UIOpenURLContext(std::string URL, Value::Dictionary options = {})
      : URL_(std::move(URL)), options_(std::move(options)) {}
  const std::string& URL() const { return URL_; }
  const Value::Dictionary& options() const { return options_; }
  bool operator<(const UIOpenURLContext& other) const { return URL_ < other.URL_; }

 private:
  std::string URL_;
  Value::Dictionary options_;
};

class UISceneDelegate {
 public:
  virtual ~UISceneDelegate() = default;
  // An optional callback is called only when respondsToSelector answers true for its selector.
  virtual bool respondsToSelector(const std::string& selector) const {
    (void)selector;
    return false;
  }
  virtual void sceneOpenURLContexts(UIScene* scene, const std::set<UIOpenURLContext>& URLContexts) {
    (void)scene;
    (void)URLContexts;
  }
};

class UIScene : public std::enable_shared_from_this<UIScene> {
 public:
  virtual ~UIScene() = default;
  const std::shared_ptr<UISceneDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UISceneDelegate> delegate) { delegate_ = std::move(delegate); }

  // Posts UISceneWillConnectNotification (object: this scene) on the default centre, as the
  // system does before a scene connects.
  void connect();
  // Hands URLs to the delegate, when it answers the callback.
  void openURLContexts(const std::set<UIOpenURLContext>& URLContexts);

 private:
  std::shared_ptr<UISceneDelegate> delegate_;
};
