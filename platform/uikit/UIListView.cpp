// The viewport and scrolling shared by tables and collections.
#include "platform/uikit/UIListView.h"

#include "platform/uikit/UIScreen.h"

CGRect UIListView::viewport() const {
  CGRect b = bounds();
  // Height and width fall back separately, so a list with only one of them set keeps that one.
  if (b.size.height <= 0) b.size.height = UIScreen::mainScreen()->bounds().size.height;
  if (b.size.width <= 0) b.size.width = UIScreen::mainScreen()->bounds().size.width;
  return b;
}

void UIListView::scrollRectToPlace(CGRect rect, ScrollPlace place, bool animated) {
  CGRect vp = viewport();
  CGPoint o = contentOffset();
  switch (place) {
    case ScrollPlace::visible: return scrollRectToVisible(rect, animated);
    case ScrollPlace::top: o.y = rect.origin.y; break;
    // With a rect at y 500, 40 high, in a viewport 400 high, top gives 500, middle 320 and bottom
    // 140, before clamping. The x offset stays as it was.
    case ScrollPlace::middle: o.y = CGRectGetMidY(rect) - vp.size.height / 2; break;
    case ScrollPlace::bottom: o.y = CGRectGetMaxY(rect) - vp.size.height; break;
  }
  setContentOffsetAnimated(clampedOffset(o), animated);
}
