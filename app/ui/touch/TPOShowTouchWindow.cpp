// Pointer life: appears growing in on a touch's start, follows its moves, fades out at its end.
#include "app/ui/touch/TPOShowTouchWindow.h"

#include "app/ui/touch/TPOTouchPointView.h"
#include "platform/uikit/UITouch.h"

namespace {
// Draws a pointer view over each touch in the window while normal event delivery goes on. A
// touch's start creates a pointer and records it under that touch; later phases look it up there
// to move it or to fade it out and remove it. All of these animations share this length, in
// seconds.
constexpr double kPointerAnimationDuration = 0.1;
}  // namespace

TPOShowTouchWindow::TPOShowTouchWindow() { setPointerSize({50, 50}); }
TPOShowTouchWindow::TPOShowTouchWindow(CGRect frame) : UIWindow(frame) { setPointerSize({50, 50}); }

CGSize TPOShowTouchWindow::pointerSize() {
  // If either side is 10 or less, the whole size is replaced and stored: 10 by 80 becomes 50 by
  // 50, while 11 by 11 stays.
  if (pointerSize_.width <= 10 || pointerSize_.height <= 10) pointerSize_ = {50, 50};
  return pointerSize_;
}

void TPOShowTouchWindow::sendEvent(UIEvent* event) {
  // Goes first and unconditionally, so views get their events whatever happens to the pointers
  // below.
  UIWindow::sendEvent(event);
  if (!event || event->type() != UIEventTypeTouches) return;
  for (auto& touch : event->allTouches()) {
    CGPoint location = touch->locationInView(this);
    CGSize size = pointerSize();
    switch (touch->phase()) {
      case UITouchPhaseBegan: {
        // Centred on the finger: a touch at (100, 200) with a size of 50 by 50 puts the origin at
        // (75, 175).
        auto pointer = std::make_shared<TPOTouchPointView>(
            CGRect{{location.x - size.width / 2, location.y - size.height / 2}, size});
        pointer->setContentMode(UIViewContentModeRedraw);
        pointer->setPointerColor(pointerColor_);
        pointer->setPointerStockColor(pointerStockColor_);
        addSubview(pointer);
        setViewTouchPointer(*touch, pointer);
        // Set outside the animation block to give it a starting state: the pointer shrinks from
        // double size while fading in.
        pointer->setTransform(CGAffineTransformMakeScale(2.0, 2.0));
        pointer->setAlpha(0);
        UIView::animateWithDurationAnimations(kPointerAnimationDuration, [pointer] {
          pointer->setTransform(CGAffineTransformIdentity);
          pointer->setAlpha(1);
        });
        break;
      }
      case UITouchPhaseMoved: {
        auto pointer = viewTouchPointer(*touch);
        // A touch with no recorded pointer is skipped.
        if (!pointer) break;
        UIView::animateWithDurationAnimations(kPointerAnimationDuration, [pointer, location, size] {
          CGRect f = pointer->frame();
          // Only the origin follows the finger; the view keeps its current size.
          pointer->setFrame({{location.x - size.width / 2, location.y - size.height / 2}, f.size});
        });
        break;
      }
      case UITouchPhaseEnded:
      case UITouchPhaseCancelled: {
        auto pointer = viewTouchPointer(*touch);
        // The record is dropped before the fade, so the touch no longer leads to a pointer on its
        // way out. The closures below hold the view until it has been removed.
        setViewTouchPointer(*touch, nullptr);
        if (!pointer) break;
        UIView::animateWithDurationAnimationsCompletion(
            kPointerAnimationDuration,
            [pointer] {
              pointer->setTransform(CGAffineTransformMakeScale(1.2, 1.2));
              pointer->setAlpha(0);
            },
            [pointer](bool) { pointer->removeFromSuperview(); });
        break;
      }
      default: break;
    }
  }
}
