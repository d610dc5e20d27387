// The browser's artwork look-up and aspect-fit scaling of images.
#pragma once

#include <memory>
#include <string>

#include "platform/coregraphics/CGGeometry.h"

class UIImage;

// The image of that name in the picker's resource bundle; null when it is missing.
std::shared_ptr<UIImage> pkassetsPickerImageNamed(const std::string& name);
// The image drawn aspect-fit and centred into a new, transparent image of the size, at the main
// screen's scale. Null for a null image or an empty size.
std::shared_ptr<UIImage> scaleToSize(const std::shared_ptr<UIImage>& image, CGSize size);
