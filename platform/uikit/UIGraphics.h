// The current graphics context stack and image contexts.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.h"

class CGContext;
class UIImage;
class UIColor;

CGContext* UIGraphicsGetCurrentContext();
void UIGraphicsPushContext(CGContext* context);
void UIGraphicsPopContext();
// scale 0 means the main screen's scale.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();
void UIRectFill(CGRect rect);
