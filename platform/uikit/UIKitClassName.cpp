// Dynamic class names of UIKit objects, demangled, for the driver and the screen dump.
#include "platform/foundation/TypeName.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

std::string UIView::className() const { return TypeName::plain(typeid(*this)); }
std::string UIViewController::className() const { return TypeName::plain(typeid(*this)); }
std::string UIGestureRecognizer::className() const { return TypeName::plain(typeid(*this)); }
