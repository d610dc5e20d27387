// Core Image's rendering context (the platform's CIContext).
#pragma once

#include <memory>
#include <string>

#include "platform/imageio/CGImage.h"
#include "platform/imageio/CIImage.h"

class CIContext {
 public:
  static std::shared_ptr<CIContext> context() { return std::make_shared<CIContext>(); }
  // Renders the part of the image inside rect (clipped to its extent); nullptr when nothing can be rendered.
  CGImageRef createCGImage(const CIImage& image, CGRect fromRect) const;
  const std::string& lastFailureReason() const { return failure_; }

 private:
  mutable std::string failure_;
};
