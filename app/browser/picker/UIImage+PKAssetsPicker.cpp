// The browser's artwork look-up and aspect-fit scaling of images.
#include <algorithm>

#include "app/browser/picker/NSBundle+PKAssetsPicker.h"
#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

// Loads named images from the picker's bundle and redraws images to fit a given size. An empty
// bundle path ends the look-up with null.
std::shared_ptr<UIImage> pkassetsPickerImageNamed(const std::string& name) {
  std::string path = pkassetsPickerBundlePath();
  if (path.empty()) return nullptr;
  return UIImage::imageNamedInBundleCompatibleWithTraitCollection(name, path, nullptr);
}

std::shared_ptr<UIImage> scaleToSize(const std::shared_ptr<UIImage>& image, CGSize size) {
  if (!image || size.width <= 0 || size.height <= 0) return nullptr;
  CGSize own = image->size();
  if (own.width <= 0 || own.height <= 0) return nullptr;
  // The smaller ratio makes both sides fit. A 400x300 image in 100x100 gives r = 0.25, so 100x75
  // drawn at y = 12.5.
  double r = std::min(size.width / own.width, size.height / own.height);
  double w = r * own.width, h = r * own.height;
  UIGraphicsBeginImageContextWithOptions(size, false, 0);
  image->drawInRect(CGRectMake((size.width - w) / 2, (size.height - h) / 2, w, h));
  auto result = UIGraphicsGetImageFromCurrentImageContext();
  // Closes the context opened above; each begin needs its end.
  UIGraphicsEndImageContext();
  return result;
}
