// Scene connection and URL delivery.
#include "platform/uikit/UIScene.h"

#include "platform/dispatch/NotificationCenter.h"

// Posts the connect notification and passes opened URLs to the delegate. The scene must already be
// owned by a shared_ptr, or shared_from_this throws.
void UIScene::connect() {
  Notification notification;
  notification.name = UISceneWillConnectNotification;
  notification.object = this;
  notification.objectValue = Value::object(shared_from_this());
  NotificationCenter::defaultCenter()->postNotification(notification);
}

void UIScene::openURLContexts(const std::set<UIOpenURLContext>& URLContexts) {
  // The local copy keeps the delegate alive should its callback replace it.
  std::shared_ptr<UISceneDelegate> delegate = delegate_;
  if (delegate && delegate->respondsToSelector(kUISceneOpenURLContextsSelector))
    delegate->sceneOpenURLContexts(this, URLContexts);
}
