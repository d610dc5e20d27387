// Images: size in points, scale, rendering mode, name; pixels are not kept, only what drew them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/foundation/Data.h"

struct CGDrawingOperation;
class UITraitCollection;

using UIImageRenderingMode = long;
inline constexpr UIImageRenderingMode UIImageRenderingModeAutomatic = 0;
inline constexpr UIImageRenderingMode UIImageRenderingModeAlwaysOriginal = 1;
inline constexpr UIImageRenderingMode UIImageRenderingModeAlwaysTemplate = 2;

using UIImageOrientation = long;

class UIImage {
 public:
  UIImage(CGSize size, double scale, std::string name = "") : size_(size), scale_(scale), name_(std::move(name)) {}

  // Images by name: those registered with registerImageNamed, else PNG or JPEG files of the main
  // bundle ("name@3x.png", "name@2x.png", "name.png", "name.jpg"); null when none is found.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  // The same lookup in the bundle at bundlePath (registered names "bundlePath/name" first).
  static std::shared_ptr<UIImage> imageNamedInBundleCompatibleWithTraitCollection(const std::string& name,
                                                                                  const std::string& bundlePath,
                                                                                  const UITraitCollection* traits);
  // An image of encoded PNG or JPEG bytes: its size comes from the header (pixels over scale).
  // Anything else, or a damaged header, gives null.
  static std::shared_ptr<UIImage> imageWithDataScale(const Data& data, double scale);
  static std::shared_ptr<UIImage> imageWithData(const Data& data) { return imageWithDataScale(data, 1); }
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
  // Pixel size from a PNG or JPEG header; false when the bytes are not one.
  static bool pixelSizeOfEncodedImage(const Data& data, CGSize* size);
  static void registerImageNamed(const std::string& name, CGSize size, double scale = 1);
  static void unregisterAllImages();
  static std::shared_ptr<UIImage> systemImageNamed(const std::string& name);

  CGSize size() const { return size_; }
  double scale() const { return scale_; }
  const std::string& name() const { return name_; }
  UIImageRenderingMode renderingMode() const { return renderingMode_; }
  UIImageOrientation imageOrientation() const { return orientation_; }
  std::shared_ptr<UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;
  // The operations that drew the image when it came from a graphics context.
  const std::vector<CGDrawingOperation>& drawing() const;
  void setDrawing(std::vector<CGDrawingOperation> ops);

  // Draws into the current graphics context (recorded as an image operation).
  void drawInRect(CGRect rect) const;
  void drawAtPoint(CGPoint p) const { drawInRect({p, size_}); }

 private:
  CGSize size_;
  double scale_;
  std::string name_;
  UIImageRenderingMode renderingMode_ = UIImageRenderingModeAutomatic;
  UIImageOrientation orientation_ = 0;
  std::shared_ptr<std::vector<CGDrawingOperation>> drawing_;
};
