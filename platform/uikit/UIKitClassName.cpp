// Dynamic class names of UIKit objects, demangled, for the driver and the screen dump.
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace {
std::string demangle(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string s = (status == 0 && d) ? d : t.name();
  std::free(d);
  // Classes local to one file read as their plain names.
  const std::string anon = "(anonymous namespace)::";
  for (size_t at; (at = s.find(anon)) != std::string::npos;) s.erase(at, anon.size());
  return s;
}
}  // namespace

std::string UIView::className() const { return demangle(typeid(*this)); }
std::string UIViewController::className() const { return demangle(typeid(*this)); }
std::string UIGestureRecognizer::className() const { return demangle(typeid(*this)); }
