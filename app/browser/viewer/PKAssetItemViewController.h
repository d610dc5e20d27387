// One page of the pager: requests the asset's image (and a video's player item) and shows it in a
// zoomable scroll view.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/photos/PhotosTypes.h"
#include "platform/uikit/UIViewController.h"

// Declares the page as state around two independent requests, image and player item, each with its
// own ID so that either can be cancelled alone. The asset and image manager are there from
// construction, while the scroll view exists only once the view has loaded.
class PHAsset;
class PHImageManager;
class PKAssetScrollView;
class UIImage;

// Must be owned by a shared pointer, as the factory arranges, because the requests take weak
// pointers to the page through sharedAs.
class PKAssetItemViewController : public UIViewController {
 public:
  explicit PKAssetItemViewController(std::shared_ptr<PHAsset> asset);
  static std::shared_ptr<PKAssetItemViewController>
  assetItemViewControllerForAsset(const std::shared_ptr<PHAsset>& asset);

  const std::shared_ptr<PHAsset>& asset() const { return asset_; }
  // The latest image the request delivered (read by the zoom transition); null until then.
  std::shared_ptr<UIImage> image() const;
  const std::shared_ptr<PHImageManager>& imageManager() const { return imageManager_; }
  PHImageRequestID imageRequestID() const { return imageRequestID_; }
  PHImageRequestID playerItemRequestID() const { return playerItemRequestID_; }
  // Null until viewDidLoad has run, so callers that may come earlier have to test it.
  const std::shared_ptr<PKAssetScrollView>& scrollView() const { return scrollView_; }

  void playAsset();
  void pauseAsset();
  void requestAssetImage();
  void requestAssetPlayerItem();
  void cancelRequestAsset();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewWillDisappear(bool animated) override;
  void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) override;

 private:
  void cancelRequestImage();
  void cancelRequestPlayerItem();
  void showRequestImageError(const Error& error, const std::string& title);
  void showRequestVideoError(const Error& error, const std::string& title);
  void showRequestError(const Error& error, const std::string& title);

  std::shared_ptr<PHAsset> asset_;
  // Mutable so that the const getter image() can lock it. It guards image_ alone.
  mutable std::mutex imageMutex_;
  std::shared_ptr<UIImage> image_;
  std::shared_ptr<PHImageManager> imageManager_;
  // Zero stands for no request, and the cancel helpers return early on it.
  PHImageRequestID imageRequestID_ = 0;
  PHImageRequestID playerItemRequestID_ = 0;
  std::shared_ptr<PKAssetScrollView> scrollView_;
};
